#!/usr/bin/python3
"""Stands in for vorlex in the benchmarks' tests: a daemon that stops on its
own while the simulator is still writing.

Takes vorlex's command line and waits until the simulator has written a cycle
into the --source buffer. Then prints the lines of $VORLEX_STAND_IN_LINES
("{frame_dir}" standing for --frame-dir, "{nds_port}" for a port it listens
on), with a port waits for one client to connect, and exits with status 1.
"""
import os
import re
import socket
import struct
import sys
import time

BUFFER_HEADER_BYTES = 16
BLOCK_SIZE_OFFSET = 8
CYCLES = 16


def argument(name):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv else ""


def simulator_is_writing(path):
    """Whether a cycle block of the buffer holds a DCU count, the first word the simulator writes."""
    with open(path, "rb") as buffer:
        header = buffer.read(BUFFER_HEADER_BYTES)
        if len(header) < BUFFER_HEADER_BYTES:
            return False
        block_size = struct.unpack_from("=I", header, BLOCK_SIZE_OFFSET)[0]
        if block_size == 0:
            return False
        for cycle in range(CYCLES):
            buffer.seek(BUFFER_HEADER_BYTES + cycle * block_size)
            if buffer.read(4).strip(b"\0"):
                return True
    return False


def wait_for_simulator(buffer_name, seconds):
    path = "/dev/shm/" + buffer_name
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path) and simulator_is_writing(path):
            return
        time.sleep(0.02)
    sys.exit("stand-in: the simulator wrote nothing into %s" % path)


def main():
    wait_for_simulator(re.match(r"mbuf://([^?;]+)", argument("--source")).group(1), 30)
    lines = os.environ["VORLEX_STAND_IN_LINES"]
    listener = socket.create_server(("127.0.0.1", 0)) if "{nds_port}" in lines else None
    port = listener.getsockname()[1] if listener else 0
    for line in lines.split("\n"):
        # Flushed line by line, as the benchmarks act on them as they come.
        print(line.format(frame_dir=argument("--frame-dir"), nds_port=port), flush=True)
    if listener:
        listener.settimeout(30)
        try:
            listener.accept()[0].close()
        except TimeoutError:
            sys.exit("stand-in: no client connected")
    return 1


if __name__ == "__main__":
    sys.exit(main())
