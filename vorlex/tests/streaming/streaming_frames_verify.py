#!/usr/bin/python3
"""Checks the raw frame files that vorlex wrote from the fake streaming service.

usage: streaming_frames_verify.py --frames-root DIR --channels NAME,... --stream-start GPS
           --period P --first-gps G --last-gps L --gwfcheck FILE --inspect FILE [--no-nulls]

The fake service's channels are named "<anything>-<TYPE>_<RATE>"; channel c of
the requested list holds, at stream sample k (k counted from the stream's
first second), the value (c * 31 + k) % 100, minus 50 for signed integers and
divided by 4 for floating point, and a null where (k + c) % 17 == 16.

For every frame from G to L: the file exists with its MD5 file, the checker
finds no error, the header starts at its second with length P, every channel
is there with its rate and type, every sample equals the pattern (0 for a
null) and, for channels above 16 Hz, the dataValid vector holds 0x0BAD for
each sixteenth of a second with a null and 0 otherwise. Prints one line per
frame and exits 0 when everything holds, 1 otherwise.
"""
import argparse
import hashlib
import json
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "raw_frames"))
from raw_frames_verify import md5_of  # noqa: E402

# Fake service type -> (struct format of one sample, FrVect type code, signed integer).
TYPES = {
    "INT8": ("b", 0, True), "INT16": ("h", 1, True), "INT32": ("i", 4, True), "INT64": ("q", 5, True),
    "FLOAT32": ("f", 3, False), "FLOAT64": ("d", 2, False),
    "UINT8": ("B", 12, False), "UINT16": ("H", 9, False), "UINT32": ("I", 10, False), "UINT64": ("Q", 11, False),
}
CYCLES = 16
NO_DATA = 0x0BAD


def parse_channel(name):
    match = re.search(r"-(INT8|INT16|INT32|INT64|FLOAT32|FLOAT64|UINT8|UINT16|UINT32|UINT64)_(\d+)(_[^-]*)?$",
                      name, re.IGNORECASE)
    return match.group(1).upper(), int(match.group(2))


def is_null(index, k, nulls):
    return nulls and (k + index) % 17 == 16


def sample(type_name, index, k):
    base = (index * 31 + k) % 100
    if type_name.startswith("FLOAT"):
        return base / 4
    if TYPES[type_name][2]:
        return base - 50
    return base


def expected(index, name, seconds, stream_start, nulls):
    """The channel's sample bytes and dataValid bytes over the seconds."""
    type_name, rate = parse_channel(name)
    fmt = TYPES[type_name][0]
    values, valid = [], []
    for gps in seconds:
        first = rate * (gps - stream_start)
        second = [0 if is_null(index, first + i, nulls) else sample(type_name, index, first + i)
                  for i in range(rate)]
        values += second
        for cycle in range(CYCLES):
            covered = range(cycle * rate // CYCLES, (cycle + 1) * rate // CYCLES)
            valid.append(NO_DATA if any(is_null(index, first + i, nulls) for i in covered) else 0)
    return struct.pack("<%d%s" % (len(values), fmt), *values), struct.pack("<%dH" % len(valid), *valid)


def check_frame(args, channels, path, start, problems):
    def problem(text):
        problems.append("%s: %s" % (os.path.basename(path), text))

    with open(path[:-4] + ".md5") as fh:
        if fh.read() != md5_of(path) + "\n":
            problem("MD5 file differs from the file's MD5")
    checker = subprocess.run([sys.executable, args.gwfcheck, "--json", "--require-crc", "--samples", "0", path],
                             capture_output=True, text=True)
    summary = json.loads(checker.stdout)
    if checker.returncode != 0 or not summary["ok"]:
        problem("gwfcheck: %s" % summary["errors"][:5])
    inspect = subprocess.run([sys.executable, args.inspect, os.path.dirname(args.gwfcheck), "--samples", "0", path],
                             capture_output=True, text=True)
    inspected = json.loads(inspect.stdout)
    (frame,) = summary["frames"]
    header = frame["frameh"]
    if header["GTimeS"] != start or header["dt"] != args.period:
        problem("header time %s dt %s" % (header["GTimeS"], header["dt"]))
    found = {ch["name"]: ch for ch in inspected["frames"][0]["channels"]}
    plain = {ch["name"]: ch for ch in frame["channels"]}
    if sorted(found) != sorted(set(channels)):
        problem("channels %s, requested %s" % (sorted(found), sorted(set(channels))))
    seconds = list(range(start, start + args.period))
    for index, name in enumerate(channels):
        if name not in found:
            continue
        type_name, rate = parse_channel(name)
        ch = found[name]
        if ch["fields"]["sampleRate"] != float(rate):
            problem("%s rate %s" % (name, ch["fields"]["sampleRate"]))
        if ch["type"] != TYPES[type_name][1] or ch["nData"] != rate * args.period:
            problem("%s vector type %s nData %s" % (name, ch["type"], ch["nData"]))
        data, valid = expected(index, name, seconds, args.stream_start, not args.no_nulls)
        if plain[name]["sha256"] != hashlib.sha256(data).hexdigest():
            problem("%s samples differ from the pattern" % name)
        aux = ch.get("aux")
        if rate <= CYCLES:
            if aux is not None:
                problem("%s has a dataValid vector" % name)
        elif aux is None or aux["nData"] != CYCLES * args.period:
            problem("%s dataValid vector %s" % (name, aux and aux["nData"]))
        elif aux["sha256"] != hashlib.sha256(valid).hexdigest():
            problem("%s dataValid differs from the nulls" % name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames-root", required=True)
    parser.add_argument("--channels", required=True, help="the requested names, in order, comma-separated")
    parser.add_argument("--stream-start", type=int, required=True)
    parser.add_argument("--period", type=int, required=True)
    parser.add_argument("--first-gps", type=int, required=True)
    parser.add_argument("--last-gps", type=int, required=True)
    parser.add_argument("--prefix", default="X-X1_R")
    parser.add_argument("--gwfcheck", required=True)
    parser.add_argument("--inspect", required=True)
    parser.add_argument("--no-nulls", action="store_true")
    args = parser.parse_args()
    channels = args.channels.split(",")
    problems = []
    for start in range(args.first_gps, args.last_gps + 1, args.period):
        path = os.path.join(args.frames_root, "%s-%d-%d.gwf" % (args.prefix, start, args.period))
        before = len(problems)
        if not os.path.exists(path):
            problems.append("missing %s" % path)
        else:
            check_frame(args, channels, path, start, problems)
        print("%s %s" % ("ok  " if len(problems) == before else "FAIL", path))
    for text in problems:
        print("problem: " + text)
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
