"""Helpers shared by the Python end-to-end tests: failures and deadlines, a
private Channel Access port, child processes that log to a file, pyepics set
up for one server, and the frame of a test's main function.

The tests find this module through their own location:
    sys.path.insert(0, os.path.join(<source root>, "tools", "testing_py"))
"""

import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


class Deadline:
    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def left(self):
        return max(0.0, self.end - time.monotonic())

    def timeout(self, at_most):
        """A time-out for one step: at most `at_most`, never past the deadline."""
        left = self.left()
        check(left > 0, "out of time")
        return min(at_most, left)


def free_ca_port():
    """A port free on loopback for both TCP and UDP, as a Channel Access server needs."""
    for _ in range(50):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            tcp.bind(("127.0.0.1", 0))
            port = tcp.getsockname()[1]
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                try:
                    udp.bind(("127.0.0.1", port))
                except OSError:
                    continue
                return port
    raise TestFailure("no port free for both TCP and UDP")


def terminate_with_parent():
    """Runs in each child: SIGTERM (an orderly stop) when the test dies, however it dies."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGTERM)


class Child:
    """A child process whose output goes to a log file, read back line by line.

    A file rather than a pipe: a child still writing after the test died
    must not be killed by SIGPIPE before it has cleaned up."""

    def __init__(self, args, log_path, env=None, stdin=subprocess.DEVNULL):
        self.log_path = log_path
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen(args, stdin=stdin, stdout=log, stderr=subprocess.STDOUT,
                                            env=env, preexec_fn=terminate_with_parent)

    def wait_for_line(self, text, deadline, whole=False):
        """The first line holding `text` (being `text` when `whole`), or None
        when the process ends or time runs out first."""
        while True:
            ended = self.process.poll() is not None
            for line in self.output().splitlines():
                if line == text if whole else text in line:
                    return line
            if ended or deadline.left() == 0:
                return None
            time.sleep(min(0.02, deadline.left()))

    def wait(self, seconds):
        """The exit status, or None when the process does not end in time."""
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, signal_number, seconds):
        """Signals the process and returns its exit status, or None when it does not end in time."""
        if self.process.poll() is None:
            self.process.send_signal(signal_number)
        return self.wait(seconds)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def output(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()


def import_pyepics(port):
    """pyepics, its Channel Access client looking for servers on 127.0.0.1:`port` only.

    libca reads these settings when its context is made, on first use: call
    this before any other use of pyepics in the process."""
    os.environ.update(EPICS_CA_ADDR_LIST="127.0.0.1", EPICS_CA_AUTO_ADDR_LIST="NO",
                      EPICS_CA_SERVER_PORT=str(port))
    try:
        import epics
    except ImportError as error:
        raise TestFailure(f"pyepics is missing ({error}): run scripts/setup-deps.sh")
    return epics


def run_test(work_prefix, body):
    """Runs body(work) with a fresh working directory removed afterwards, and
    returns the test's exit status: 0 when it passed, 1 on a TestFailure."""
    # A termination (ctest's time-out, Ctrl-C) still runs the clean-up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))

    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix=work_prefix, ignore_cleanup_errors=True) as work:
        try:
            body(work)
        except TestFailure as failure:
            print(f"FAILED: {failure}", file=sys.stderr)
            return 1
    print(f"passed in {time.monotonic() - started:.1f} s")
    return 0


def frame_dump(tool, paths, samples="all"):
    """Frame files as our own reader sees them: `vorlex-frame-dump --check
    --json`. Returns (exit status, the JSON document or None)."""
    run = subprocess.run([tool, "--check", "--json", "--samples", str(samples)] + list(paths),
                         capture_output=True, text=True)
    try:
        report = json.loads(run.stdout)
    except ValueError:
        report = None
    return run.returncode, report


_checker_noted = False


def independent_frame_check(checker, path):
    """Runs the independent checker (gwfcheck.py --require-crc) on a frame
    file where it exists; returns (exit status, output), or None after a
    one-time note where it does not."""
    global _checker_noted
    if not checker or not os.path.exists(checker):
        if not _checker_noted:
            print("note: %s is not there; frame files are checked by our own reader only" % checker)
            _checker_noted = True
        return None
    run = subprocess.run([sys.executable, checker, "--require-crc", path],
                         capture_output=True, text=True)
    print("independent check: gwfcheck.py %s: exit status %d" % (path, run.returncode))
    return run.returncode, run.stdout + run.stderr
