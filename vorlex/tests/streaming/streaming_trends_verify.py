#!/usr/bin/python3
"""Checks the second-trend frames that vorlex wrote from the fake streaming service.

usage: streaming_trends_verify.py --frames-root DIR --channels NAME,... --stream-start GPS
           --first-gps G --last-gps L --frame-dump FILE [--gwfcheck FILE]

Every trend value is recomputed here from the fake service's documented
sample pattern (see streaming_frames_verify.py), with plain in-order double
sums, and must equal the file's value exactly. A null marks its sixteenth of
the second missing (the whole second for a 1 Hz channel), and the samples of
missing sixteenths do not count in the second's point.

For every one-minute frame from G to L: the file exists with its MD5 file,
our own reader (vorlex-frame-dump --check) finds no error and every checksum
holds (and so does gwfcheck.py where it is at hand), the header starts at its
minute with length 60, and every channel is there as .min .max .n .rms .mean
with the vector types of a streaming source's trend and 60 values equal to
the recomputed points. Prints one line per frame and exits 0 when everything
holds, 1 otherwise.
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "trends"))
from streaming_frames_verify import CYCLES, check_frames, is_null, parse_channel, sample  # noqa: E402
from trends_verify import SUFFIXES, as_float32, second_point  # noqa: E402

# Fake service type -> vector type of .min and .max (unsigned 32-bit is stored signed).
EXTREME_TYPES = {
    "INT8": "int8", "INT16": "int16", "INT32": "int32", "INT64": "int64", "FLOAT32": "float32",
    "FLOAT64": "float64", "UINT8": "uint8", "UINT16": "uint16", "UINT32": "int32", "UINT64": "uint64",
}
SECONDS = 60


def kept_samples(index, type_name, rate, first):
    """The samples of one second that count: those of sixteenths without a
    null; samples past the last whole sixteenth count when any sixteenth does."""
    nulls = [is_null(index, first + i, True) for i in range(rate)]
    missing = [False] * CYCLES
    for i, null in enumerate(nulls):
        if null:
            if rate == 1:
                missing = [True] * CYCLES
            else:
                missing[CYCLES * i // rate] = True
    per_cycle = rate // CYCLES
    any_measured = not all(missing)
    kept = []
    for i in range(rate):
        cycle = i // per_cycle if per_cycle else CYCLES
        counts = any_measured if cycle >= CYCLES else not missing[cycle]
        if counts:
            kept.append(0 if nulls[i] else sample(type_name, index, first + i))
    return kept


def expected_second(index, name, gps, stream_start):
    """(min, max, n, rms, mean) of one channel's second."""
    type_name, rate = parse_channel(name)
    return second_point(kept_samples(index, type_name, rate, rate * (gps - stream_start)))


def check_frame(args, channels, frame, start, problem):
    found = {ch["name"]: ch for ch in frame["adc"] + frame["proc"]}
    wanted = sorted(name + suffix for name in channels for suffix in SUFFIXES)
    if sorted(found) != wanted:
        problem("channels %s, expected %s" % (sorted(found), wanted))
        return
    for index, name in enumerate(channels):
        type_name, _ = parse_channel(name)
        types = (EXTREME_TYPES[type_name], EXTREME_TYPES[type_name], "int32", "float64", "float64")
        columns = []
        for suffix, vect_type in zip(SUFFIXES, types):
            (data,) = found[name + suffix]["data"]
            if data["type"] != vect_type or data["ndata"] != SECONDS:
                problem("%s%s vector type %s nData %s" % (name, suffix, data["type"], data["ndata"]))
                return
            columns.append(data["samples"])
        for slot in range(SECONDS):
            low, high, n, rms, mean = (column[slot] for column in columns)
            if type_name == "UINT32":
                low, high = low % (1 << 32), high % (1 << 32)
            if type_name == "FLOAT32":
                low, high = as_float32(low), as_float32(high)
            want = expected_second(index, name, start + slot, args.stream_start)
            if (low, high, n, rms, mean) != want:
                problem("%s second %d: %s, expected %s" % (name, start + slot, (low, high, n, rms, mean), want))
                return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames-root", required=True, help="the second-trend frames' directory")
    parser.add_argument("--channels", required=True, help="the requested names, in order, comma-separated")
    parser.add_argument("--stream-start", type=int, required=True)
    parser.add_argument("--first-gps", type=int, required=True)
    parser.add_argument("--last-gps", type=int, required=True)
    parser.add_argument("--prefix", default="X-X1_T")
    parser.add_argument("--frame-dump", required=True, help="our own reader, vorlex-frame-dump")
    parser.add_argument("--gwfcheck", help="the independent checker, run where it exists")
    args = parser.parse_args()
    return check_frames(args, args.channels.split(","), SECONDS, check_frame)


if __name__ == "__main__":
    sys.exit(main())
