#!/usr/bin/python3
"""The benchmarks on a vorlex that stops on its own while the simulator is
still writing, as it does on an input data jump when it falls behind: the
usual report, "kept up: NO" with exit status 1 and the first error line, the
benchmark's own exit status 1, no traceback, and no waiting for the rest of
the simulator's ten-minute run.

vorlex is a stand-in (stand_in_vorlex.py) beside copies of the benchmarks and
the real simulator, in a bin directory of the test's own.

  ingest_no_frame: vorlex stops before its first frame.
  ingest_one_frame: vorlex stops after one frame, a data jump line and its
      "Error:" line; that line, not the jump, is the one reported.
  nds_before_port: vorlex stops before its NDS1 port line: no client starts.
  nds_with_client: vorlex stops once a client has connected.

usage: early_stop_test.py BIN_DIR
"""

import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testing_py"))
from vorlex_test_support import check, run_test  # noqa: E402

ERROR = 'Error: VorlexDataPipelineError("An general error was returned, Input data jump")'
JUMP = "Data jump, aborting for now, expecting gps 1400000004 found gps 1400000008"
FRAME = "wrote frame: {frame_dir}/X-X1_R-1400000000-4.gwf"
PORT = "NDS1 Listening on 0.0.0.0:{nds_port}"
SMALL = ["--channels", "16", "--dcus", "1", "--rates", "16", "--types", "Int16", "--seconds", "600"]
# Far below the simulator's run: a benchmark still waiting for it fails.
RUN_SECONDS = 30


def make_bin_dir(bin_dir, work):
    """Copies, not links, of the benchmarks: they run what lies beside their own real path."""
    test_bin = os.path.join(work, "bin")
    os.makedirs(test_bin)
    for bench in ("vorlex-bench-ingest", "vorlex-bench-nds"):
        shutil.copy(os.path.join(bin_dir, bench), test_bin)
    os.symlink(os.path.join(bin_dir, "vorlex-fe-sim"), os.path.join(test_bin, "vorlex-fe-sim"))
    shutil.copy(os.path.join(HERE, "stand_in_vorlex.py"), os.path.join(test_bin, "vorlex"))
    os.chmod(os.path.join(test_bin, "vorlex"), 0o755)
    return test_bin


def run_bench(test_bin, work, name, bench_args, stand_in_lines):
    """Runs a benchmark against the stand-in; returns its exit status and output."""
    run_dir = os.path.join(work, name)
    env = dict(os.environ, VORLEX_STAND_IN_LINES="\n".join(stand_in_lines))
    # A session of its own, so that a benchmark that hangs is ended with its children.
    bench = subprocess.Popen([os.path.join(test_bin, bench_args[0])] + bench_args[1:] +
                             ["--work-dir", run_dir, "--keep"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
                             start_new_session=True)
    started = time.monotonic()
    try:
        output = bench.communicate(timeout=RUN_SECONDS)[0]
    except subprocess.TimeoutExpired:
        os.killpg(bench.pid, signal.SIGTERM)
        output = bench.communicate()[0]
        check(False, "%s: still running after %d s, waiting for the simulator:\n%s" % (name, RUN_SECONDS, output))
    print("%s: exit status %d in %.1f s\n%s" % (name, bench.returncode, time.monotonic() - started, output))
    return bench.returncode, output


def check_early_stop_report(name, status, output, kept_up_line):
    check("Traceback" not in output, "%s: the benchmark crashed" % name)
    check(status == 1, "%s: exit status %d, not 1" % (name, status))
    check(kept_up_line in output, "%s: no %r line" % (name, kept_up_line))
    check("first error:     %s\n" % ERROR in output, "%s: the first error is not vorlex's Error: line" % name)
    check("stopped when vorlex ended" in output, "%s: the simulator is not reported as stopped" % name)


def test_ingest(test_bin, work):
    ingest = ["vorlex-bench-ingest"] + SMALL + ["--rate", "1"]
    kept_up = "kept up:         NO (exit status 1,"

    status, output = run_bench(test_bin, work, "ingest_no_frame", ingest, ["Opening data stream", ERROR])
    check_early_stop_report("ingest_no_frame", status, output, kept_up)
    check("; 0 written (" in output, "ingest_no_frame: frames counted that were never written")
    check("sustained:       not measured" in output, "ingest_no_frame: a sustained speed without frames")

    status, output = run_bench(test_bin, work, "ingest_one_frame", ingest, [FRAME, JUMP, ERROR])
    check_early_stop_report("ingest_one_frame", status, output, kept_up)
    check("; 1 written (" in output, "ingest_one_frame: one frame is not reported as one, without order")


def test_nds(test_bin, work):
    nds = ["vorlex-bench-nds"] + SMALL + ["--clients", "1"]
    kept_up = "kept up: NO (exit status 1)"

    status, output = run_bench(test_bin, work, "nds_before_port", nds, [ERROR])
    check_early_stop_report("nds_before_port", status, output, kept_up)
    check("clients:         none started" in output, "nds_before_port: clients reported that never started")

    status, output = run_bench(test_bin, work, "nds_with_client", nds, [PORT, FRAME, ERROR])
    check_early_stop_report("nds_with_client", status, output, kept_up)
    check("clients:         1, each streaming all channels" in output, "nds_with_client: the client did not start")


def main():
    bin_dir = os.path.abspath(sys.argv[1])

    def body(work):
        test_bin = make_bin_dir(bin_dir, work)
        test_ingest(test_bin, work)
        test_nds(test_bin, work)

    return run_test("vorlex-bench-early-stop-", body)


if __name__ == "__main__":
    sys.exit(main())
