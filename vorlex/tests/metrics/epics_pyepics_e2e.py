#!/usr/bin/python3
"""The status variables end to end, read by EPICS's own client.

The front-end simulator writes a small detector into shared memory in real
time, vorlex turns it into raw frames, and pyepics (Channel Access through
libca) waits for the daemon's first whole second, reads its status
variables, watches the uptime tick once a second, and finds that a name the
daemon does not serve never connects. All this while 512 idle TCP
connections, as many as the server takes, hold its Channel Access port:
they must not lock the real client out.
Finally vorlex is stopped with SIGINT and must end in order with status 0.

usage: epics_pyepics_e2e.py BIN_DIR
"""

import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "testing_py"))
from vorlex_test_support import Child, Deadline, TestFailure, check, free_ca_port, import_pyepics, run_test

PREFIX = "X2:DAQ-NEW"
# Front ends of the generated detector (--first-dcu 1, --dcus 2).
MODELS = ("X1FES1", "X1FES2")
# Everything, start to stop, stays within this many seconds.
TIME_LIMIT = 30.0
# How long the daemon may take from start-up to publishing its first whole second.
WHOLE_SECOND_LIMIT = 15.0
# How long the uptime is watched.
MONITOR_SECONDS = 4.5
# GPS time is Unix time shifted by 315964800 s plus the leap seconds since 1980.
GPS_EPOCH_OFFSET = 315964800 - 18


def run_checked(args):
    result = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=10)
    check(result.returncode == 0,
          f"{' '.join(args)} ended with {result.returncode}:\n{result.stdout}{result.stderr}")
    return result.stdout.strip()


def gps_now():
    return time.time() - GPS_EPOCH_OFFSET


def wait_for_first_whole_second(epics, deadline):
    """Waits until the daemon has published its first whole second.

    The variables exist from start-up but hold zeros until the first second
    has gone by, and that second usually lacks the cycles written before the
    daemon began to read, so the front ends' status says data went missing.
    The second one is whole."""
    uptime_name = f"{PREFIX}_UPTIME_SECONDS"
    gps_name = f"{PREFIX}_GPS"
    text_name = f"{PREFIX}_RUN_NUMBER_CKSUM"
    limit = Deadline(min(WHOLE_SECOND_LIMIT, deadline.left()))
    while True:
        uptime = epics.caget(uptime_name, timeout=min(5.0, max(0.1, limit.left())))
        gps = epics.caget(gps_name, timeout=min(5.0, max(0.1, limit.left())))
        text = epics.caget(text_name, timeout=min(5.0, max(0.1, limit.left())))
        if uptime is not None and uptime >= 2 and gps and text:
            return
        check(limit.left() > 0,
              f"no whole second published within {WHOLE_SECOND_LIMIT} s: {uptime_name} {uptime!r}, "
              f"{gps_name} {gps!r}, {text_name} {text!r}")
        time.sleep(min(0.1, limit.left()))


def check_status_variables(epics, port, deadline):
    uptime_name = f"{PREFIX}_UPTIME_SECONDS"
    uptime = epics.caget(uptime_name, timeout=min(5.0, deadline.left()))
    check(isinstance(uptime, int), f"caget {uptime_name} gave {uptime!r}, not an integer")
    check(uptime > 0, f"{uptime_name} is {uptime}")
    print(f"{uptime_name} = {uptime} (port {port})")

    gps_name = f"{PREFIX}_GPS"
    gps = epics.caget(gps_name, timeout=min(5.0, deadline.left()))
    check(isinstance(gps, float), f"caget {gps_name} gave {gps!r}, not a float")
    check(gps == int(gps) and abs(gps - gps_now()) < 30,
          f"{gps_name} is {gps}, not a whole GPS second near now ({gps_now():.0f})")
    print(f"{gps_name} = {gps}")

    # A text variable: the hex digest of the channel list that keys run numbers.
    text_name = f"{PREFIX}_RUN_NUMBER_CKSUM"
    text = epics.caget(text_name, timeout=min(5.0, deadline.left()))
    check(isinstance(text, str) and re.fullmatch(r"[0-9a-f]{32}", text) and text != "0" * 32,
          f"caget {text_name} gave {text!r}, not the channel-list digest in hex")
    print(f"{text_name} = {text}")

    for model in MODELS:
        status_name = f"{PREFIX}_{model}_STATUS"
        status = epics.caget(status_name, timeout=min(5.0, deadline.left()))
        check(status == 0, f"{status_name} is {status!r}, not 0 for a front end reporting good data")
    return uptime, gps


def check_uptime_ticks(epics, uptime_before, gps_before, deadline):
    name = f"{PREFIX}_UPTIME_SECONDS"
    seen = []
    seen_lock = threading.Lock()

    def on_change(value=None, **_):
        with seen_lock:
            seen.append((time.monotonic(), value))

    epics.camonitor(name, callback=on_change)
    check(deadline.left() > MONITOR_SECONDS, "no time left to watch the uptime")
    time.sleep(MONITOR_SECONDS)
    epics.camonitor_clear(name)
    with seen_lock:
        updates = list(seen)

    values = [value for _, value in updates]
    print(f"{name} updates over {MONITOR_SECONDS} s: {values}")
    # The first update is the value at subscription; the others are changes.
    check(len(updates) >= 4, f"camonitor saw {len(updates)} updates of {name} in {MONITOR_SECONDS} s: {values}")
    check(all(b > a for a, b in zip(values, values[1:])), f"{name} did not only go up: {values}")
    gaps = [later - earlier for (earlier, _), (later, _) in zip(updates[1:], updates[2:])]
    check(all(gap < 2.0 for gap in gaps), f"{name} changed unevenly, gaps {gaps}")
    check(values[-1] - values[0] <= MONITOR_SECONDS + 1.5,
          f"{name} went from {values[0]} to {values[-1]} in {MONITOR_SECONDS} s")

    # The GPS second moves on with the uptime.
    gps_after = epics.caget(f"{PREFIX}_GPS", timeout=min(5.0, deadline.left()))
    uptime_after = epics.caget(name, timeout=min(5.0, deadline.left()))
    check(isinstance(gps_after, float) and isinstance(uptime_after, int), "status variables lost")
    check(abs((gps_after - gps_before) - (uptime_after - uptime_before)) <= 2,
          f"GPS went from {gps_before} to {gps_after} while uptime went from {uptime_before} to {uptime_after}")


def check_unknown_name(epics):
    name = f"{PREFIX}_NO_SUCH_VARIABLE"
    pv = epics.PV(name, auto_monitor=False)
    connected = pv.wait_for_connection(timeout=1.5)
    pv.disconnect()
    check(not connected, f"{name} connected, though vorlex does not serve it")
    print(f"{name} does not connect")


# As many connections as the daemon's Channel Access server takes.
IDLE_CONNECTIONS = 512


def open_idle_connections(port, deadline):
    """Connections that never create a channel, filling the server up."""
    idle = []
    for _ in range(IDLE_CONNECTIONS):
        connection = socket.create_connection(("127.0.0.1", port), timeout=max(0.1, min(5.0, deadline.left())))
        idle.append(connection)
    print(f"{len(idle)} idle connections to port {port}")
    return idle


def run(bin_dir, work, deadline):
    config_dir = os.path.join(work, "config")
    frame_dir = os.path.join(work, "frames")
    os.makedirs(frame_dir)
    master = run_checked([os.path.join(bin_dir, "vorlex-fe-sim"), "generate", "--dir", config_dir,
                          "--dcus", "2", "--channels", "12", "--rates", "16,256"])

    buffer = f"vx_pyepics_{os.getpid()}"
    children = []
    try:
        simulator = Child([os.path.join(bin_dir, "vorlex-fe-sim"), "run", "--master", master,
                           "--buffer", buffer, "--size-mb", "8"], os.path.join(work, "fe-sim.log"))
        children.append(simulator)
        # vorlex maps the object the simulator creates.
        while not os.path.exists(f"/dev/shm/{buffer}"):
            check(simulator.process.poll() is None and deadline.left() > 0,
                  f"the simulator did not create /{buffer}:\n{simulator.output()}")
            time.sleep(0.02)

        port = free_ca_port()
        daemon_env = dict(os.environ, EPICS_CAS_SERVER_PORT=str(port))
        daemon = Child([os.path.join(bin_dir, "vorlex"), "--ruk", "--raw-frames", "--frame-dir", frame_dir,
                        "--source", f"mbuf://{buffer}?size_mb=8;file://{master}"],
                       os.path.join(work, "vorlex.log"), env=daemon_env)
        children.append(daemon)
        try:
            created = f"Created metrics PV {PREFIX}_UPTIME_SECONDS"
            check(daemon.wait_for_line(created, deadline) is not None,
                  f"vorlex never said \"{created}\"")

            idle = open_idle_connections(port, deadline)
            epics = import_pyepics(port)
            try:
                wait_for_first_whole_second(epics, deadline)
                uptime, gps = check_status_variables(epics, port, deadline)
                check_uptime_ticks(epics, uptime, gps, deadline)
                check_unknown_name(epics)
            finally:
                epics.ca.finalize_libca()
                for connection in idle:
                    connection.close()

            status = daemon.stop(signal.SIGINT, min(10.0, deadline.left()))
            check(status == 0, f"vorlex ended with {status} after SIGINT, not 0")
            for line in ("Epics metrics backend shutdown", "All services have closed down"):
                check(daemon.wait_for_line(line, Deadline(0)) is not None,
                      f"vorlex stopped without saying \"{line}\"")
            print("vorlex stopped in order with status 0")
        except TestFailure:
            print(f"--- vorlex output ---\n{daemon.output()}\n---", file=sys.stderr)
            raise

        status = simulator.stop(signal.SIGINT, min(5.0, deadline.left()))
        check(status == 0, f"the simulator ended with {status} after SIGINT:\n{simulator.output()}")
    finally:
        for child in reversed(children):
            if child.stop(signal.SIGINT, 3) is None:
                child.kill()
        try:
            os.unlink(f"/dev/shm/{buffer}")
        except FileNotFoundError:
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bin_dir", help="the build's bin directory, holding vorlex and vorlex-fe-sim")
    args = parser.parse_args()
    return run_test("vorlex_pyepics_", lambda work: run(args.bin_dir, work, Deadline(TIME_LIMIT)))


if __name__ == "__main__":
    sys.exit(main())
