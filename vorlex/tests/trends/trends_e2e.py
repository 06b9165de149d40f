#!/usr/bin/python3
"""Second- and minute-trend frames end to end.

The front-end simulator writes every sample type into shared memory faster
than real time (at 16 and 64 Hz, and channels of rate 0 that send nothing and
trend as n = 0 with zeros), vorlex writes raw frames with a dataValid vector on every
channel, second trends and minute trends, and asks a run-number server for
its run number. trends_verify.py then recomputes every trend value from the
simulator's pattern and checks every file.

  whole_run: three minutes with a bad status word (its samples count), a
      missed cycle and a configuration change (until the new channel list is
      in force at the next check point, DCU 1's samples do not count);
      stopped with SIGINT, which must leave no temporary file and end with
      status 0.
  gps_jump: the input jumps forward; vorlex ends with status 1 and an
      "Error:" line, and no frame holds the jump. --minute-raw-trends runs
      alongside, writing nothing.

usage: trends_e2e.py SOURCE_DIR BIN_DIR SHARED_TOOLS_DIR [TEST]
"""

import os
import re
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "testing_py"))
from vorlex_test_support import Child, Deadline, check, free_ca_port, run_test  # noqa: E402

# At 8 times real time a cycle comes every 7.8 ms; cycles the data store
# misses on a busy machine are read back from the raw frames' dataValid
# vectors, so they cannot fail the check.
RATE = 8
# The first whole minute checked; a multiple of 120.
MINUTE = 1300000080


class Run:
    def __init__(self, source_dir, bin_dir, tools_dir, work):
        self.source_dir, self.bin_dir, self.tools_dir, self.work = source_dir, bin_dir, tools_dir, work
        self.buffer = "vx_trend_e2e_%d" % os.getpid()
        self.master = subprocess.run(
            [os.path.join(bin_dir, "vorlex-fe-sim"), "generate", "--dir", os.path.join(work, "config"),
             "--dcus", "2", "--channels", "396", "--rates", "16,64,0", "--types", "all"],
            check=True, capture_output=True, text=True).stdout.strip()
        self.roots = {kind: os.path.join(work, kind) for kind in ("raw", "second", "minute")}
        for root in self.roots.values():
            os.makedirs(root)
        self.children = []

    def start(self, start_gps, seconds, faults, outputs):
        server = Child([os.path.join(self.bin_dir, "vorlex-run-number-server"), "--port", "0"],
                       os.path.join(self.work, "server.log"))
        self.children.append(server)
        listening = server.wait_for_line("listening on ", Deadline(10))
        check(listening is not None, "the run-number server did not start")
        address = listening[listening.index("127.0.0.1"):].strip()

        simulator = Child([os.path.join(self.bin_dir, "vorlex-fe-sim"), "run", "--master", self.master,
                           "--buffer", self.buffer, "--size-mb", "16", "--start-gps", str(start_gps),
                           "--seconds", str(seconds), "--rate", str(RATE)] + faults,
                          os.path.join(self.work, "fe-sim.log"))
        self.children.append(simulator)
        env = dict(os.environ, EPICS_CAS_SERVER_PORT=str(free_ca_port()))
        vorlex = Child([os.path.join(self.bin_dir, "vorlex"), "--ruk", "--raw-frames", "--period", "4",
                        "--status-all-channels", "--frame-dir", self.roots["raw"],
                        "--second-trend-frames", "--second-frame-dir", self.roots["second"],
                        "--minute-trend-frames", "--minute-frame-dir", self.roots["minute"],
                        "--directory-style", "by-gps", "--run-number-server", address,
                        "--epics-prefix", "X2:TREND-E2E-%d" % os.getpid(),
                        "--source", "mbuf://%s?size_mb=16;file://%s" % (self.buffer, self.master)] + outputs,
                       os.path.join(self.work, "vorlex.log"), env=env)
        self.children.append(vorlex)
        return vorlex

    def stop_all(self):
        for child in reversed(self.children):
            child.stop(signal.SIGINT, 10)
            child.kill()

    def run_number(self, vorlex):
        found = re.search(r"run number value (\d+) returned", vorlex.output())
        check(found is not None, "no run number returned")
        return int(found.group(1))

    def verify(self, run_number, min_second_frames, min_minute_frames):
        command = [sys.executable, os.path.join(HERE, "trends_verify.py"), "--master", self.master,
                   "--pattern", os.path.join(self.source_dir, "tools", "fe_sim", "pattern.py"),
                   "--frame-dump", os.path.join(self.bin_dir, "vorlex-frame-dump"),
                   "--gwfcheck", os.path.join(self.tools_dir, "gwfcheck.py"),
                   "--raw-root", self.roots["raw"], "--second-root", self.roots["second"],
                   "--minute-root", self.roots["minute"], "--layout", "by-gps",
                   "--run-number", str(run_number), "--min-second-frames", str(min_second_frames),
                   "--min-minute-frames", str(min_minute_frames)]
        if not os.path.exists(os.path.join(self.tools_dir, "gwfcheck.py")):
            print("note: %s/gwfcheck.py is absent: the independent check is skipped" % self.tools_dir)
        done = subprocess.run(command, capture_output=True, text=True)
        print(done.stdout[-6000:] + done.stderr[-3000:])
        check(done.returncode == 0, "the trend frames do not verify")

    def show_logs(self):
        for name in ("vorlex.log", "fe-sim.log"):
            path = os.path.join(self.work, name)
            if os.path.exists(path):
                lines = open(path, errors="replace").read().splitlines()
                print("---- %s (last lines)\n%s" % (name, "\n".join(lines[-40:])))


def frames_in(root):
    return sorted(os.path.basename(p) for d, _, files in os.walk(root) for p in files if p.endswith(".gwf"))


def whole_run(run):
    # Minute trends of one minute, second trends of one minute: the frames
    # of MINUTE, MINUTE + 60 and MINUTE + 120 are whole.
    start = MINUTE - 8
    faults = ["--bad-status", "%d:1:0x4000" % (MINUTE + 65), "--miss-cycle", "%d:5:2" % (MINUTE + 70),
              "--config-change", "%d:1" % (MINUTE + 101)]
    vorlex = run.start(start, MINUTE + 200 - start, faults,
                       ["--second-frame-period", "1", "--minute-frame-period", "1"])
    last_minute = "X-X1_M-%d-60.gwf" % (MINUTE + 120)
    check(vorlex.wait_for_line(last_minute, Deadline(120)) is not None, "no minute frame " + last_minute)
    check(vorlex.wait_for_line("X-X1_T-%d-60.gwf" % (MINUTE + 120), Deadline(30)) is not None,
          "no second-trend frame of minute %d" % (MINUTE + 120))
    status = vorlex.stop(signal.SIGINT, 30)
    check(status == 0, "vorlex ended with %s after SIGINT" % status)
    output = vorlex.output()
    for line in ("created TrendAccumulator<60> with period of 60", "created TrendAccumulator<1> with period of 60",
                 "to_mtrend called for %d-60" % MINUTE, "write_trend_frame<1> called",
                 "write_trend_frame<60> called"):
        check(line in output, "no line " + line)
    run.verify(run.run_number(vorlex), 3, 3)


def gps_jump(run):
    # Minute trends of two minutes, whose frame holding the jump is never written.
    start = MINUTE - 8
    jump = MINUTE + 20
    vorlex = run.start(start, 120, ["--gps-jump", "%d:30" % jump],
                       ["--second-frame-period", "1", "--minute-frame-period", "2", "--minute-raw-trends"])
    status = vorlex.wait(120)
    check(status == 1, "vorlex ended with %s after the jump, expected 1" % status)
    output = vorlex.output()
    errors = [line for line in output.splitlines() if line.startswith("Error: ")]
    check(len(errors) == 1, "expected one Error line, got %s" % errors)
    check("ShuttingDown" not in errors[0], "the Error line does not name the cause: " + errors[0])
    check("created TrendAccumulator<60> with period of 120" in output, "no minute accumulator line")
    for root in run.roots.values():
        for name in frames_in(root):
            frame_start, length = (int(x) for x in name[:-4].split("-")[-2:])
            check(frame_start + length <= jump, "%s holds the jump at %d" % (name, jump))
    run.verify(run.run_number(vorlex), 0, 0)


TESTS = {"whole_run": whole_run, "gps_jump": gps_jump}


def main():
    source_dir, bin_dir, tools_dir = sys.argv[1:4]
    chosen = sys.argv[4:] or list(TESTS)
    status = 0
    for name in chosen:
        def body(work, test=TESTS[name]):
            run = Run(source_dir, bin_dir, tools_dir, work)
            try:
                test(run)
            except BaseException:
                run.show_logs()
                raise
            finally:
                run.stop_all()
                subprocess.run(["rm", "-f", "/dev/shm/" + run.buffer])
        print("== %s" % name)
        status |= run_test("vorlex-trend-e2e-", body)
    return status


if __name__ == "__main__":
    sys.exit(main())
