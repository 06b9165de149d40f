#!/usr/bin/python3
"""Checks the raw frame files that vorlex wrote from the fake streaming service.

usage: streaming_frames_verify.py --frames-root DIR --channels NAME,... --stream-start GPS
           --period P --first-gps G --last-gps L --frame-dump FILE [--gwfcheck FILE] [--no-nulls]

The fake service's channels are named "<anything>-<TYPE>_<RATE>"; channel c of
the requested list holds, at stream sample k (k counted from the stream's
first second), the value (c * 31 + k) % 100, minus 50 for signed integers and
divided by 4 for floating point, and a null where (k + c) % 17 == 16.

For every frame from G to L: the file exists with its MD5 file, our own
reader (vorlex-frame-dump --check) finds no error and every checksum holds
(and so does the independent checker gwfcheck.py where it is at hand), the header starts at its second with length P, every channel
is there with its rate and type, every sample equals the pattern (0 for a
null) and, for channels above 16 Hz, the dataValid vector holds 0x0BAD for
each sixteenth of a second with a null and 0 otherwise. Prints one line per
frame and exits 0 when everything holds, 1 otherwise.
"""
import argparse
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "raw_frames"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "testing_py"))
from raw_frames_verify import md5_of  # noqa: E402
from vorlex_test_support import frame_dump, independent_frame_check  # noqa: E402

# Fake service type -> (struct format of one sample, FrVect type name, signed integer).
TYPES = {
    "INT8": ("b", "int8", True), "INT16": ("h", "int16", True), "INT32": ("i", "int32", True),
    "INT64": ("q", "int64", True), "FLOAT32": ("f", "float32", False), "FLOAT64": ("d", "float64", False),
    "UINT8": ("B", "uint8", False), "UINT16": ("H", "uint16", False), "UINT32": ("I", "uint32", False),
    "UINT64": ("Q", "uint64", False),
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
    """The channel's samples and dataValid values over the seconds, as the
    frame dump lists them (floats read back through their stored width)."""
    type_name, rate = parse_channel(name)
    fmt = TYPES[type_name][0]
    values, valid = [], []
    for gps in seconds:
        first = rate * (gps - stream_start)
        values += [0 if is_null(index, first + i, nulls) else sample(type_name, index, first + i)
                   for i in range(rate)]
        for cycle in range(CYCLES):
            covered = range(cycle * rate // CYCLES, (cycle + 1) * rate // CYCLES)
            valid.append(NO_DATA if any(is_null(index, first + i, nulls) for i in covered) else 0)
    stored = list(struct.unpack("<%d%s" % (len(values), fmt), struct.pack("<%d%s" % (len(values), fmt), *values)))
    return stored, valid


def read_file(args, path, problem):
    """Our own reader's view of the file, every checksum and the MD5 file
    checked, and the independent checker's verdict where it is at hand."""
    try:
        with open(path[:-4] + ".md5") as fh:
            recorded = fh.read()
    except OSError:
        recorded = None
    if recorded != md5_of(path) + "\n":
        problem("MD5 file %r differs from the file's MD5" % recorded)
    status, report = frame_dump(args.frame_dump, [path])
    if report is None:
        problem("vorlex-frame-dump exit status %d without a report" % status)
        return None
    (file,) = report["files"]
    if status != 0 or not file["ok"]:
        problem("vorlex-frame-dump: %s" % file["error"])
    elif file["checks"]["file_crc"] != "ok" or file["checks"]["structure_crcs_bad"] != 0:
        problem("checksums %s" % file["checks"])
    independent = independent_frame_check(args.gwfcheck, path)
    if independent is not None and independent[0] != 0:
        problem("gwfcheck: %s" % independent[1][-2000:])
    return file


def check_frames(args, channels, length, check_content):
    """Reads every frame of `length` seconds from --first-gps to --last-gps,
    checks its file and header and runs check_content(args, channels, frame,
    start, problem) on its one frame; the exit status."""
    problems = []
    for start in range(args.first_gps, args.last_gps + 1, length):
        path = os.path.join(args.frames_root, "%s-%d-%d.gwf" % (args.prefix, start, length))
        before = len(problems)

        def problem(text, path=path):
            problems.append("%s: %s" % (os.path.basename(path), text))

        file = read_file(args, path, problem) if os.path.exists(path) else None
        if file is None:
            problem("missing or unreadable")
        elif len(file["frames"]) != 1:
            problem("expected one frame")
        else:
            (frame,) = file["frames"]
            if frame["gps_s"] != start or frame["gps_n"] != 0 or frame["dt"] != length:
                problem("header time %s:%s dt %s" % (frame["gps_s"], frame["gps_n"], frame["dt"]))
            check_content(args, channels, frame, start, problem)
        print("%s %s" % ("ok  " if len(problems) == before else "FAIL", path))
    for text in problems:
        print("problem: " + text)
    return 0 if not problems else 1


def check_frame(args, channels, frame, start, problem):
    found = {ch["name"]: ch for ch in frame["adc"] + frame["proc"]}
    if sorted(found) != sorted(set(channels)):
        problem("channels %s, requested %s" % (sorted(found), sorted(set(channels))))
    seconds = list(range(start, start + args.period))
    for index, name in enumerate(channels):
        ch = found.get(name)
        if ch is None:
            continue
        type_name, rate = parse_channel(name)
        if ch.get("sample_rate") != float(rate):
            problem("%s rate %s" % (name, ch.get("sample_rate")))
        (data,) = ch["data"]
        if data["type"] != TYPES[type_name][1] or data["ndata"] != rate * args.period:
            problem("%s vector type %s nData %s" % (name, data["type"], data["ndata"]))
        values, valid = expected(index, name, seconds, args.stream_start, not args.no_nulls)
        if data["samples"] != values:
            problem("%s samples differ from the pattern" % name)
        aux = ch.get("aux", [])
        if rate <= CYCLES:
            if aux:
                problem("%s has a dataValid vector" % name)
        elif len(aux) != 1 or aux[0]["name"] != "dataValid" or aux[0]["ndata"] != CYCLES * args.period:
            problem("%s dataValid vector %s" % (name, aux and aux[0]["ndata"]))
        elif aux[0]["samples"] != valid:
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
    parser.add_argument("--frame-dump", required=True, help="our own reader, vorlex-frame-dump")
    parser.add_argument("--gwfcheck", help="the independent checker, run where it exists")
    parser.add_argument("--no-nulls", action="store_true")
    args = parser.parse_args()
    return check_frames(args, args.channels.split(","), args.period, check_frame)


if __name__ == "__main__":
    sys.exit(main())
