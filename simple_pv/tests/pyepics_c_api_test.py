#!/usr/bin/python3
"""EPICS's own client (pyepics, through libca) against a server made through
simple_pv's C interface alone.

Starts simple_pv_test_server on a private port and checks that pyepics reads
its integer, double and text, sees a monitor update when the integer changes,
writes the text through the server's set callback and reads it back, and that
a name the server does not serve never connects. Finally the server must end
with status 0 when its input closes.

usage: pyepics_c_api_test.py SERVER
"""

import argparse
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "testing_py"))
from vorlex_test_support import Child, Deadline, TestFailure, check, free_ca_port, import_pyepics, run_test

PREFIX = "SPV-TEST"
INT_NAME = f"{PREFIX}:INT"
DOUBLE_NAME = f"{PREFIX}:DOUBLE"
TEXT_NAME = f"{PREFIX}:TEXT"
# The values the server starts with.
INITIAL_INT = 1234
INITIAL_DOUBLE = 3.25
INITIAL_TEXT = "initial text"
# Everything, start to stop, stays within this many seconds.
TIME_LIMIT = 20.0
# The longest text a Channel Access string carries.
LONGEST_TEXT = 39


class TestServer(Child):
    """simple_pv_test_server, driven through its standard input."""

    def __init__(self, path, port, log_path):
        super().__init__([path], log_path, env=dict(os.environ, EPICS_CAS_SERVER_PORT=str(port)),
                         stdin=subprocess.PIPE)

    def send(self, line):
        self.process.stdin.write(f"{line}\n".encode())
        self.process.stdin.flush()

    def has_line(self, line, deadline):
        """Whether the output holds exactly `line`, waiting for it until the deadline or the end of the process."""
        return self.wait_for_line(line, deadline, whole=True) is not None

    def close_input(self, seconds):
        """Closes the server's input and returns its exit status, or None when it does not end in time."""
        if not self.process.stdin.closed:
            self.process.stdin.close()
        return self.wait(seconds)


def check_reads(epics, deadline):
    values = {name: epics.caget(name, timeout=deadline.timeout(5.0))
              for name in (INT_NAME, DOUBLE_NAME, TEXT_NAME)}
    print(f"caget: {values}")
    expected = {INT_NAME: (int, INITIAL_INT), DOUBLE_NAME: (float, INITIAL_DOUBLE), TEXT_NAME: (str, INITIAL_TEXT)}
    for name, (kind, value) in expected.items():
        got = values[name]
        check(isinstance(got, kind) and got == value, f"caget {name} gave {got!r}, not the {kind.__name__} {value!r}")


def check_monitor(epics, server, deadline):
    changed_value = INITIAL_INT + 1
    seen = []
    seen_changed = threading.Event()
    seen_lock = threading.Lock()

    def on_change(value=None, **_):
        with seen_lock:
            seen.append(value)
        if value == changed_value:
            seen_changed.set()

    pv = epics.PV(INT_NAME, callback=on_change, auto_monitor=True)
    try:
        check(pv.wait_for_connection(timeout=deadline.timeout(5.0)), f"{INT_NAME} did not connect for a monitor")
        # The first update is the value at subscription; change the integer only after it.
        while True:
            with seen_lock:
                if seen:
                    break
            check(deadline.left() > 0, f"the monitor of {INT_NAME} never gave its first value")
            time.sleep(0.01)

        server.send(f"int {changed_value}")
        seen_changed.wait(deadline.timeout(5.0))
    finally:
        pv.clear_callbacks()
        pv.disconnect()
    with seen_lock:
        updates = list(seen)
    print(f"monitor of {INT_NAME}: {updates}")
    check(updates == [INITIAL_INT, changed_value],
          f"the monitor of {INT_NAME} saw {updates}, not {INITIAL_INT} and then {changed_value}")

    read = epics.caget(INT_NAME, timeout=deadline.timeout(5.0))
    check(read == changed_value, f"caget {INT_NAME} gave {read!r} after the change, not {changed_value}")


def check_text_writes(epics, server, deadline):
    for text in ("written by pyepics", "x" * LONGEST_TEXT):
        status = epics.caput(TEXT_NAME, text, wait=True, timeout=deadline.timeout(5.0))
        check(status == 1, f"caput {TEXT_NAME} {text!r} with wait gave {status!r}, not 1")
        # The set callback runs before the server confirms the write.
        check(server.has_line(f"written {text}", Deadline(0)),
              f"the set callback did not get {text!r} before caput returned")
        read = epics.caget(TEXT_NAME, timeout=deadline.timeout(5.0))
        check(read == text, f"caget {TEXT_NAME} gave {read!r} after writing {text!r}")
        print(f"caput {TEXT_NAME} {text!r}: set callback reached, read back")


def check_unknown_name(epics, deadline):
    name = f"{PREFIX}:NO_SUCH_VARIABLE"
    pv = epics.PV(name, auto_monitor=False)
    connected = pv.wait_for_connection(timeout=deadline.timeout(1.0))
    pv.disconnect()
    check(not connected, f"{name} connected, though the server does not serve it")
    print(f"{name} does not connect")


def run(server_path, work, deadline):
    port = free_ca_port()
    server = TestServer(server_path, port, os.path.join(work, "server.log"))
    try:
        check(server.has_line("ready", deadline), "the server never said \"ready\"")

        epics = import_pyepics(port)
        try:
            check_reads(epics, deadline)
            check_monitor(epics, server, deadline)
            check_text_writes(epics, server, deadline)
            check_unknown_name(epics, deadline)
        finally:
            epics.ca.finalize_libca()

        status = server.close_input(deadline.timeout(5.0))
        check(status == 0, f"the server ended with {status} when its input closed, not 0")
        print(f"server on port {port} stopped with status 0")
    except TestFailure:
        print(f"--- server output ---\n{server.output()}---", file=sys.stderr)
        raise
    finally:
        if server.close_input(3) is None:
            server.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("server", help="the simple_pv_test_server executable")
    args = parser.parse_args()
    return run_test("simple_pv_pyepics_", lambda work: run(args.server, work, Deadline(TIME_LIMIT)))


if __name__ == "__main__":
    sys.exit(main())
