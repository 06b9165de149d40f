#!/usr/bin/python3
"""vorlex-bench-ingest: how much front-end data vorlex sustains with raw frames
(and, with --trends, second- and minute-trend frames as well).

Generates a channel configuration of the chosen size, starts vorlex with raw
frames and then the front-end simulator faster than real time, and reports
for the stretch between the first and the last frame written:
  * sustained sample data in MB/s (the channels' samples, before compression)
    and frames per second, against what the simulator offered;
  * vorlex's CPU time (user + system, in cores) and peak resident memory;
  * whether vorlex kept up: consecutive frames written at the offered
    speed, no frame with missing seconds, a clean exit. A vorlex that stops
    on its own (an input data jump when it falls behind) stops the simulator
    and is reported as not keeping up, with its exit status and first error
    line.

example: vorlex-bench-ingest --channels 2000 --rates 16,256,2048,16384 --writers 2 --rate 4

Runs the executables next to it (build/bin). Everything it writes goes to a
scratch directory (--work-dir, removed afterwards unless --keep).
"""
import argparse
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# Bytes per sample by type name.
WIDTH = {"Int8": 1, "Int16": 2, "Int32": 4, "Int64": 8, "Float32": 4, "Float64": 8,
         "Complex32": 8, "UInt8": 1, "UInt16": 2, "UInt32": 4, "UInt64": 8}


def sample_bytes_per_second(channels, dcus, rates, types):
    """Sample bytes per second of the configuration the simulator generates:
    channels are dealt out to the DCUs in turn, and channel j of a DCU gets
    rates[j % len(rates)] and types[(j // len(rates)) % len(types)]."""
    total = 0
    for dcu in range(dcus):
        count = channels // dcus + (1 if dcu < channels % dcus else 0)
        for j in range(count):
            total += rates[j % len(rates)] * WIDTH[types[(j // len(rates)) % len(types)]]
    return total


class LineWatcher:
    """Collects a process's standard output lines with the time each arrived."""

    def __init__(self, stream, log):
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(stream, log), daemon=True)
        self.thread.start()

    def _read(self, stream, log):
        for line in stream:
            now = time.monotonic()
            log.write(line)
            with self.lock:
                self.lines.append((now, line.rstrip("\n")))

    def matching(self, pattern):
        with self.lock:
            return [(t, line) for t, line in self.lines if pattern.search(line)]


def has_ended(process):
    """Whether the process has ended, without reaping it: its resource usage
    stays for wait_rusage (Popen.poll, and so Popen.send_signal, would reap it)."""
    return os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None


def stop_daemon(daemon):
    """Asks the daemon to stop in order, unless it has ended already: what it
    has taken in is still written."""
    if not has_ended(daemon):
        # An unreaped pid is never reused, so this cannot reach another process.
        os.kill(daemon.pid, signal.SIGINT)


def wait_rusage(process, timeout):
    """Waits for the process and returns its exit status and resource usage."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid != 0:
            process.returncode = os.waitstatus_to_exitcode(status)
            return process.returncode, usage
        time.sleep(0.05)
    os.kill(process.pid, signal.SIGKILL)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, usage


def wait_for_simulator(sim, daemon):
    """Waits for the simulator's run to end, or stops it as soon as the daemon
    has ended on its own, as nothing reads its data any more. Returns whether
    the daemon ended first."""
    while sim.poll() is None:
        if has_ended(daemon):
            sim.send_signal(signal.SIGINT)
            try:
                sim.wait(10)
            except subprocess.TimeoutExpired:
                sim.kill()
                sim.wait()
            return True
        time.sleep(0.05)
    return False


def simulator_seconds_written(log_path):
    """The GPS seconds the simulator says it wrote as it stopped; 0 when it
    said nothing, stopped before it could write."""
    with open(log_path) as log:
        said = re.search(r"^vorlex-fe-sim: wrote (\d+) seconds\b", log.read(), re.M)
    return int(said.group(1)) if said else 0


def frame_order(written, period):
    """Whether the frames written follow one another, and how the report says
    it: nothing for fewer than two frames, else consecutive or WITH GAPS."""
    starts = sorted(int(re.search(r"-(\d+)-\d+\.gwf$", line).group(1)) for _, line in written)
    consecutive = bool(starts) and starts == list(range(starts[0], starts[0] + period * len(starts), period))
    order = "" if len(starts) < 2 else ", consecutive" if consecutive else ", WITH GAPS"
    return consecutive, order


# Lines of the daemon's output that report an error.
ERROR_LINE = re.compile(r"^Error|error writing|error unpacking|changed mid-frame|jump|rename '|Data gap")


def first_error(watcher):
    """The error line to show: the daemon's own "Error: ..." line, why it
    stopped, before any other; None without errors."""
    lines = watcher.matching(re.compile(r"^Error: ")) or watcher.matching(ERROR_LINE)
    return lines[0][1] if lines else None


def clean_up(children, buffer, work, keep):
    """Ends what a run started, removes its shared-memory object and, unless
    kept, its scratch directory."""
    for child in children:
        if child.poll() is None:
            child.kill()
            child.wait()
    # vorlex made the shared-memory object (it started first), so nobody else removes it.
    try:
        os.unlink("/dev/shm/" + buffer)
    except FileNotFoundError:
        pass
    if not keep:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("scratch:         %s" % work)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("--channels", type=int, default=2000, help="channels over all DCUs (2000)")
    parser.add_argument("--dcus", type=int, default=8, help="front ends (8)")
    parser.add_argument("--rates", default="16,256,2048,16384",
                        help="sample rates dealt out in turn (16,256,2048,16384)")
    parser.add_argument("--types", default="Int16,Int32,Float32,Float64",
                        help="sample types dealt out in turn (Int16,Int32,Float32,Float64)")
    parser.add_argument("--writers", type=int, default=2, help="raw frame writers (2)")
    parser.add_argument("--period", type=int, default=4, help="raw frame length in seconds (4)")
    parser.add_argument("--rate", type=float, default=4.0,
                        help="simulator speed as a multiple of real time (4)")
    parser.add_argument("--seconds", type=int, default=64, help="GPS seconds the simulator writes (64)")
    parser.add_argument("--trends", action="store_true",
                        help="also second-trend and minute-trend frames, one minute each")
    parser.add_argument("--work-dir", help="scratch directory (default: a new one under /tmp)")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    args = parser.parse_args()

    bin_dir = os.path.dirname(os.path.realpath(sys.argv[0]))
    vorlex, fe_sim = os.path.join(bin_dir, "vorlex"), os.path.join(bin_dir, "vorlex-fe-sim")
    rates = [int(r) for r in args.rates.split(",")]
    types = args.types.split(",")
    work = args.work_dir or tempfile.mkdtemp(prefix="vorlex-bench-")
    os.makedirs(work, exist_ok=True)
    frames_dir = os.path.join(work, "frames")
    os.makedirs(frames_dir, exist_ok=True)

    buffer = "vorlex_bench_%d" % os.getpid()
    children = []
    try:
        master = subprocess.run(
            [fe_sim, "generate", "--dir", os.path.join(work, "config"), "--dcus", str(args.dcus),
             "--channels", str(args.channels), "--rates", args.rates, "--types", args.types],
            check=True, capture_output=True, text=True).stdout.strip()
        per_second = sample_bytes_per_second(args.channels, args.dcus, rates, types)
        size_mb = max(64, per_second * 5 // 4 // (1 << 20) + 32)
        # Start on a frame boundary, a little in the past so nothing waits for the clock.
        start = (int(time.time()) - 315964782) // args.period * args.period

        trend_args = []
        if args.trends:
            for kind in ("second", "minute"):
                os.makedirs(os.path.join(work, kind), exist_ok=True)
                trend_args += ["--%s-trend-frames" % kind, "--%s-frame-period" % kind, "1",
                               "--%s-frame-dir" % kind, os.path.join(work, kind)]
        vorlex_log = open(os.path.join(work, "vorlex.log"), "w")
        daemon = subprocess.Popen(
            [vorlex, "--ruk", "--raw-frames", "--period", str(args.period), "--raw-writers",
             str(args.writers), "--frame-dir", frames_dir,
             "--source", "mbuf://%s?size_mb=%d;file://%s" % (buffer, size_mb, master)] + trend_args,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        children.append(daemon)
        watcher = LineWatcher(daemon.stdout, vorlex_log)
        sim_log = open(os.path.join(work, "fe-sim.log"), "w")
        sim = subprocess.Popen(
            [fe_sim, "run", "--master", master, "--buffer", buffer, "--size-mb", str(size_mb),
             "--start-gps", str(start), "--seconds", str(args.seconds), "--rate", str(args.rate)],
            stdout=sim_log, stderr=subprocess.STDOUT)
        children.append(sim)
        sim_started = time.monotonic()
        stopped_early = wait_for_simulator(sim, daemon)
        sim_seconds = time.monotonic() - sim_started

        stop_daemon(daemon)
        status, usage = wait_rusage(daemon, 600)
        run_seconds = time.monotonic() - sim_started
        watcher.thread.join(5)

        written = watcher.matching(re.compile(r"^wrote frame: " + re.escape(frames_dir)))
        trend_frames = {kind: len(watcher.matching(re.compile(r"^wrote frame: " + re.escape(os.path.join(work, kind)))))
                        for kind in ("second", "minute")}
        missing = watcher.matching(re.compile(r"is missing \d+ of its"))
        errors = watcher.matching(ERROR_LINE)
        consecutive, order = frame_order(written, args.period)
        data_seconds = simulator_seconds_written(sim_log.name) if stopped_early else args.seconds
        cpu = usage.ru_utime + usage.ru_stime

        print("configuration:   %d channels on %d DCUs, rates %s, types %s"
              % (args.channels, args.dcus, args.rates, args.types))
        print("sample data:     %.1f MB/s at real time; simulator at %gx offers %.1f MB/s"
              % (per_second / 1e6, args.rate, per_second * args.rate / 1e6))
        print("raw frames:      %d s each, %d writers; %d written%s (the simulator wrote %d frames' "
              "worth; vorlex joins a little after it starts and drops the frame unfinished at the stop)"
              % (args.period, args.writers, len(written), order, data_seconds // args.period))
        speed = 0.0
        if stopped_early:
            # What it held is written as it stops, not at the speed it took data in.
            print("sustained:       not measured: vorlex stopped before the simulator's run ended")
        elif len(written) >= 2 and written[-1][0] > written[0][0]:
            span = written[-1][0] - written[0][0]
            frames = len(written) - 1
            speed = frames * args.period / span
            print("sustained:       %.1f MB/s of sample data, %.2f frames/s (%.2f s of data per s)"
                  % (speed * per_second / 1e6, frames / span, speed))
        if args.trends:
            print("trend frames:    %d second-trend, %d minute-trend (one minute each)"
                  % (trend_frames["second"], trend_frames["minute"]))
        print("simulator:       %d s of data in %.1f s%s"
              % (data_seconds, sim_seconds, ", stopped when vorlex ended" if stopped_early else ""))
        print("vorlex CPU:      %.1f s user + %.1f s system = %.2f cores over its %.1f s run"
              % (usage.ru_utime, usage.ru_stime, cpu / run_seconds, run_seconds))
        print("vorlex memory:   %.0f MB peak resident" % (usage.ru_maxrss / 1024))
        # Keeping up: to the simulator's end, frames without gaps, none lacking
        # seconds, at the offered speed.
        kept_up = not stopped_early and consecutive and not missing and status == 0 \
            and speed >= 0.95 * args.rate
        print("kept up:         %s (exit status %d, %d frames with missing seconds, %d error lines)"
              % ("yes" if kept_up else "NO", status, len(missing), len(errors)))
        error = first_error(watcher)
        if error:
            print("first error:     %s" % error)
        return 0 if kept_up else 1
    finally:
        clean_up(children, buffer, work, args.keep)


if __name__ == "__main__":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    sys.exit(main())
