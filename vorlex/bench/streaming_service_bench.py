#!/usr/bin/python3
"""vorlex fed by the fake streaming service: raw frames and second trends of
many channels, as fast as the service sends them.

Prints the sample bytes carried, the wall time, MB/s, the CPU seconds and
peak memory of vorlex and of the service, and whether the run kept up with
real time (seconds of data per second of wall time).

usage: streaming_service_bench.py BIN_DIR [--channels 20000] [--rate 256]
           [--type FLOAT32] [--seconds 30]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..")
WIDTHS = {"INT8": 1, "UINT8": 1, "INT16": 2, "UINT16": 2, "INT32": 4, "UINT32": 4, "FLOAT32": 4,
          "INT64": 8, "UINT64": 8, "FLOAT64": 8}


def wait_for(path, text, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        with open(path, errors="replace") as fh:
            for line in fh:
                if text in line:
                    return line
        time.sleep(0.05)
    sys.exit("no line %r in %s" % (text, path))


def usage_of(process):
    """(exit status, CPU seconds, peak resident MB) of a child that has ended."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--channels", type=int, default=20000)
    parser.add_argument("--rate", type=int, default=256)
    parser.add_argument("--type", default="FLOAT32", choices=sorted(WIDTHS))
    parser.add_argument("--seconds", type=int, default=30)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="vx_stream_bench_") as work:
        names = ["X1:BENCH-%s_%d_%05d" % (args.type, args.rate, i) for i in range(args.channels)]
        with open(os.path.join(work, "channels.txt"), "w") as fh:
            fh.write("\n".join(names) + "\n")
        for sub in ("frames", "trends"):
            os.makedirs(os.path.join(work, sub))
        ticket = '{"start":1400000040,"blocks":%d,"duration":1,"nulls":false}' % args.seconds
        service_log = os.path.join(work, "service.log")
        service = subprocess.Popen(
            ["node", os.path.join(SOURCE, "tools", "fake_streaming_service", "server.js"), "--port", "0",
             "--stream-endpoints", '[{"locations":[],"ticket":%s}]' % ticket],
            stdout=open(service_log, "w"), stderr=subprocess.STDOUT)
        port = wait_for(service_log, "listening on 127.0.0.1:", 30).strip().rsplit(":", 1)[1]
        vorlex_log = os.path.join(work, "vorlex.log")
        started = time.monotonic()
        vorlex = subprocess.Popen(
            [os.path.join(args.bin_dir, "vorlex"), "--ruk", "--raw-frames", "--period", "4",
             "--frame-dir", os.path.join(work, "frames"), "--second-trend-frames",
             "--second-frame-dir", os.path.join(work, "trends"), "--second-frame-period", "1",
             "--epics-prefix", "X9:STREAMBENCH%d" % os.getpid(),
             "--source", "grpc://127.0.0.1:%s;file://%s" % (port, os.path.join(work, "channels.txt"))],
            stdout=open(vorlex_log, "w"), stderr=subprocess.STDOUT)
        wait_for(vorlex_log, "MorvaneSource entering free running loop", 600)
        streaming = time.monotonic()
        status, vorlex_cpu, vorlex_peak = usage_of(vorlex)
        ended = time.monotonic()
        service.terminate()
        _, service_cpu, service_peak = usage_of(service)
        frames = len([f for f in os.listdir(os.path.join(work, "frames")) if f.endswith(".gwf")])
        trends = len([f for f in os.listdir(os.path.join(work, "trends")) if f.endswith(".gwf")])
        if "MorvaneSource stream terminated early" not in open(vorlex_log, errors="replace").read():
            print(open(vorlex_log, errors="replace").read()[-3000:])
            sys.exit("vorlex did not reach the end of the stream (exit status %d)" % status)
    second_bytes = args.channels * args.rate * WIDTHS[args.type]
    wall = ended - streaming
    print("%d channels of %s at %d Hz: %.1f MB of samples a second, %d seconds streamed"
          % (args.channels, args.type, args.rate, second_bytes / 1e6, args.seconds))
    print("start-up (description) %.1f s; streaming %.1f s: %.1f MB/s, %.2f s of data per second"
          % (streaming - started, wall, second_bytes * args.seconds / wall / 1e6, args.seconds / wall))
    print("vorlex: %.1f CPU s (%.2f cores), peak %.0f MB; %d raw frames, %d second-trend frames"
          % (vorlex_cpu, vorlex_cpu / (ended - started), vorlex_peak, frames, trends))
    print("fake service: %.1f CPU s (%.2f cores), peak %.0f MB"
          % (service_cpu, service_cpu / (ended - started), service_peak))
    return 0


if __name__ == "__main__":
    sys.exit(main())
