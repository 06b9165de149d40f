#!/usr/bin/python3
"""Checks the second- and minute-trend frames vorlex wrote from the simulator.

usage: trends_verify.py --master FILE --pattern pattern.py --frame-dump PROGRAM
           --raw-root DIR --second-root DIR --minute-root DIR [options]

Every trend value is recomputed here from the simulator's documented sample
pattern, with plain in-order double sums, and must equal the file's value
exactly. Which cycles the front ends delivered is read from the dataValid
vectors of the raw frames of the same run (vorlex --status-all-channels):
samples of cycles marked 0x0BAD (missing) or 0x2000 (configuration not yet in
force) are left out of a second's point; a front end's own status word leaves
them in.

For every trend frame found under its root (at any depth):
  * frames are read with our own reader (vorlex-frame-dump --json --check
    --samples all): no CRC error, the file checksum present and right; the
    independent checker gwfcheck.py (--gwfcheck) finds no error either;
  * the MD5 file beside it holds the MD5 of the frame; no temporary file
    (a name starting with a dot) is left anywhere;
  * its name is PREFIX-GPS-LEN.gwf in the directory its layout gives, the
    frames are consecutive and start at multiples of their length;
  * its header holds the run number expected (--run-number), or 0 in a
    first frame that was written before the server answered;
  * its channels are every channel of the configuration but the Complex32
    ones, in the order of the raw frames, each as .min .max .n .rms .mean
    with the vector types, lengths, steps and ADC fields of a trend frame;
  * every second (minute) slot whose seconds the raw frames cover holds the
    recomputed values; seconds before the first raw frame are skipped.
Prints one line per frame and exits 0 when everything holds, 1 otherwise.
"""
import argparse
import glob
import hashlib
import json
import math
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "raw_frames"))
from raw_frames_verify import TYPES, md5_of, read_channels  # noqa: E402

CYCLES = 16
LEFT_OUT = (0x0BAD, 0x2000)
SUFFIXES = (".min", ".max", ".n", ".rms", ".mean")

# Channel type name -> (vector type of .min/.max as the reader names it, trend value type code).
TREND_TYPES = {
    "Int8": ("int8", 0), "Int16": ("int32", 2), "Int32": ("int32", 3), "Int64": ("int64", 4),
    "Float32": ("float32", 5), "Float64": ("float64", 6), "UInt8": ("uint8", 7),
    "UInt16": ("uint16", 8), "UInt32": ("int32", 10), "UInt64": ("uint64", 11),
}


def as_float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def read_frame_dump(program, path):
    """The file's entry of `vorlex-frame-dump --json --check --samples all`."""
    done = subprocess.run([program, "--json", "--check", "--samples", "all", path],
                          capture_output=True, text=True)
    document = json.loads(done.stdout) if done.stdout.strip() else {"files": [{"ok": False}]}
    entry = document["files"][0]
    if done.returncode != 0 and entry.get("ok", False):
        entry = dict(entry, ok=False, error=done.stderr.strip() or "exit status %d" % done.returncode)
    return entry


def expected_second(pattern, name, type_name, rate, gps, statuses):
    """(min, max, n, rms, mean) of one channel's second, or None when the
    second's statuses are unknown."""
    values = pattern.samples(name, gps, rate, type_name)
    per_cycle = rate // CYCLES
    kept = [v for i, v in enumerate(values) if statuses[i // per_cycle] not in LEFT_OUT]
    return second_point(kept)


def second_point(kept):
    """(min, max, n, rms, mean) of the samples that count, with plain
    in-order double sums; all zero when none does."""
    if not kept:
        return (0, 0, 0, 0.0, 0.0)
    total = 0.0
    squares = 0.0
    for v in kept:
        total += float(v)
        squares += float(v * v) if isinstance(v, int) else v * v
    count = len(kept)
    return (min(kept), max(kept), count, math.sqrt(squares / count), total / count)


def expected_minute(points):
    """The minute point of 60 second points: over the seconds that hold samples."""
    measured = [p for p in points if p[2] > 0]
    if not measured:
        return (0, 0, 0, 0.0, 0.0)
    means = 0.0
    squares = 0.0
    for p in measured:
        means += p[4]
        squares += p[3] * p[3]
    k = len(measured)
    return (min(p[0] for p in measured), max(p[1] for p in measured), sum(p[2] for p in measured),
            math.sqrt(squares / k), means / k)


class Verifier:
    def __init__(self, args, pattern):
        self.args = args
        self.pattern = pattern
        self.config = read_channels(args.master)
        self.failures = 0
        self.order = []       # channel names in raw-frame order
        self.statuses = {}    # (name, gps) -> 16 dataValid words
        self.seconds = {}     # (name, gps) -> expected second point
        self.checked_slots = 0

    def problem(self, path, text):
        self.failures += 1
        print("FAIL %s: %s" % (os.path.basename(path), text))

    def check_file(self, path):
        """Checksums, MD5 file, the independent checker; the reader's entry."""
        entry = read_frame_dump(self.args.frame_dump, path)
        if not entry.get("ok"):
            self.problem(path, "reader: %s" % entry.get("error"))
        checks = entry.get("checks", {})
        if checks.get("file_crc") != "ok" or checks.get("structure_crcs_bad", 1) != 0:
            self.problem(path, "checksums %s" % checks)
        md5_path = path[:-4] + ".md5"
        if not os.path.exists(md5_path) or open(md5_path).read() != md5_of(path) + "\n":
            self.problem(path, "MD5 file missing or wrong")
        if self.args.gwfcheck and os.path.exists(self.args.gwfcheck):
            done = subprocess.run([sys.executable, self.args.gwfcheck, "--require-crc", path],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                self.problem(path, "gwfcheck: %s" % done.stdout.strip()[-500:])
        return entry

    def list_frames(self, root, prefix, layout):
        """(start, length, path) of every frame under root, checked for name,
        directory and succession."""
        found = []
        for path in sorted(glob.glob(os.path.join(root, "**", "*.gwf"), recursive=True)):
            match = re.fullmatch(r"(.+)-(\d+)-(\d+)\.gwf", os.path.basename(path))
            if not match or match.group(1) != prefix:
                self.problem(path, "unexpected name")
                continue
            start, length = int(match.group(2)), int(match.group(3))
            bucket = start // 100000
            directory = {"simple": root, "by-gps": os.path.join(root, str(bucket)),
                         "by-prefix-and-gps": os.path.join(root, "%s-%d" % (prefix, bucket))}[layout]
            if os.path.dirname(path) != directory.rstrip("/"):
                self.problem(path, "in %s, expected %s" % (os.path.dirname(path), directory))
            found.append((start, length, path))
        found.sort()
        for (a, la, _), (b, _, path) in zip(found, found[1:]):
            if b != a + la:
                self.problem(path, "does not follow the frame at %d" % a)
        for start, length, path in found:
            if start % length != 0:
                self.problem(path, "does not start at a multiple of its length")
        for leftover in glob.glob(os.path.join(root, "**", ".*"), recursive=True):
            self.problem(leftover, "temporary file left")
        return found

    def read_raw_statuses(self):
        for start, length, path in self.list_frames(self.args.raw_root, self.args.raw_prefix,
                                                    self.args.layout):
            entry = self.check_file(path)
            adc = entry["frames"][0]["adc"] if entry.get("frames") else []
            names = [ch["name"] for ch in adc]
            if not self.order:
                self.order = [n for n in names if self.type_name(n) != "Complex32"]
            for ch in adc:
                valid = ch["aux"][0]["samples"] if ch.get("aux") else None
                if valid is None or len(valid) != CYCLES * length:
                    self.problem(path, "%s has no dataValid vector of %d values"
                                 % (ch["name"], CYCLES * length))
                    continue
                for k in range(length):
                    self.statuses[(ch["name"], start + k)] = valid[k * CYCLES:(k + 1) * CYCLES]
        if not self.order:
            self.problem(self.args.raw_root, "no raw frame to learn the delivered cycles from")

    def wholly_covered(self, start, length):
        """Whether raw frames cover every second of a trend frame."""
        return bool(self.order) and all((self.order[0], g) in self.statuses for g in range(start, start + length))

    def type_name(self, name):
        return TYPES[int(self.config[name]["datatype"])][0]

    def second_point(self, name, gps):
        key = (name, gps)
        if key not in self.seconds:
            statuses = self.statuses.get(key)
            if statuses is None:
                self.seconds[key] = None
            else:
                self.seconds[key] = expected_second(self.pattern, name, self.type_name(name),
                                                    int(self.config[name]["datarate"]), gps, statuses)
        return self.seconds[key]

    def check_trend_frame(self, path, start, length, minute):
        entry = self.check_file(path)
        if not entry.get("frames"):
            return
        frame = entry["frames"][0]
        step = 60 if minute else 1
        slots = length // step
        # A frame written before the run-number server answered carries 0:
        # only the first, partly covered frames can be.
        allowed = (self.args.run_number,) if self.wholly_covered(start, length) else (self.args.run_number, 0)
        if frame["run"] not in allowed:
            self.problem(path, "run number %s, expected %s" % (frame["run"], self.args.run_number))
        if frame["gps_s"] != start or frame["dt"] != length:
            self.problem(path, "header %s+%s" % (frame["gps_s"], frame["dt"]))
        expected_names = [n + s for n in self.order for s in SUFFIXES]
        names = [ch["name"] for ch in frame["adc"]]
        if names != expected_names:
            self.problem(path, "channels %s..., expected %s..." % (names[:6], expected_names[:6]))
            return
        for k, name in enumerate(self.order):
            self.check_channel(path, name, frame["adc"][5 * k:5 * k + 5], 5 * k, start, slots, step)

    def check_channel(self, path, name, subs, first_number, start, slots, step):
        config = self.config[name]
        type_name = self.type_name(name)
        extreme_type, _ = TREND_TYPES[type_name]
        wanted_types = (extreme_type, extreme_type, "int32", "float64", "float64")
        bits = {"Int16": (32, 32, 32, 64, 64), "Float32": (32, 32, 32, 64, 64),
                "Float64": (64, 64, 32, 64, 64)}.get(type_name, (0, 0, 0, 0, 0))
        for i, ch in enumerate(subs):
            data = ch["data"][0]
            fields = (ch["channel_number"], ch["nbits"], data["type"], data["ndata"],
                      data["dims"][0]["dx"] if data["dims"] else None, ch["sample_rate"],
                      ch["units"], as_float32(ch["bias"]), as_float32(ch["slope"]))
            wanted = (first_number + i, bits[i], wanted_types[i], slots, float(step), 1.0 / step,
                      config.get("units", ""), as_float32(float(config.get("offset", 0))),
                      as_float32(float(config.get("slope", 1))))
            if fields != wanted:
                self.problem(path, "%s fields %s, expected %s" % (ch["name"], fields, wanted))
                return
        columns = [ch["data"][0]["samples"] for ch in subs]
        for slot in range(slots):
            got = [column[slot] for column in columns]
            if step == 1:
                want = self.second_point(name, start + slot)
            else:
                minute = [self.second_point(name, start + 60 * slot + s) for s in range(60)]
                want = None if None in minute else expected_minute(minute)
            if want is None:
                continue
            self.checked_slots += 1
            if not self.same(type_name, got, want):
                self.problem(path, "%s slot %d: %s, expected %s" % (name, slot, got, want))
                return

    @staticmethod
    def same(type_name, got, want):
        low, high, n, rms, mean = got
        if type_name == "UInt32":  # stored as signed 32-bit
            low, high = low % (1 << 32), high % (1 << 32)
        if type_name == "Float32":
            low, high = as_float32(low), as_float32(high)
        return (low, high, n, rms, mean) == (want[0], want[1], want[2], want[3], want[4])

    def run(self):
        args = self.args
        self.read_raw_statuses()
        for root, prefix, minute, at_least in ((args.second_root, args.second_prefix, False, args.min_second_frames),
                                               (args.minute_root, args.minute_prefix, True, args.min_minute_frames)):
            if root is None:
                continue
            before = self.checked_slots
            frames = self.list_frames(root, prefix, args.layout)
            for start, length, path in frames:
                self.check_trend_frame(path, start, length, minute)
                print("checked %s" % path)
            complete = sum(1 for start, length, _ in frames if self.wholly_covered(start, length))
            if complete < at_least:
                self.problem(root, "%d frames wholly covered by raw frames, expected at least %d"
                             % (complete, at_least))
            if at_least and self.checked_slots == before:
                self.problem(root, "no slot checked")
        left_out = sum(1 for words in self.statuses.values() if any(w in LEFT_OUT for w in words))
        print("%d slots checked (%d channel seconds with cycles left out), %d problems"
              % (self.checked_slots, left_out, self.failures))
        return 0 if self.failures == 0 else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--master", required=True)
    parser.add_argument("--pattern", required=True, help="the simulator's pattern.py")
    parser.add_argument("--frame-dump", required=True, help="vorlex-frame-dump")
    parser.add_argument("--gwfcheck", default="", help="the independent checker, run where it exists")
    parser.add_argument("--raw-root", required=True)
    parser.add_argument("--second-root")
    parser.add_argument("--minute-root")
    parser.add_argument("--raw-prefix", default="X-X1_R")
    parser.add_argument("--second-prefix", default="X-X1_T")
    parser.add_argument("--minute-prefix", default="X-X1_M")
    parser.add_argument("--layout", default="simple", choices=("simple", "by-gps", "by-prefix-and-gps"))
    parser.add_argument("--run-number", type=int, default=0)
    parser.add_argument("--min-second-frames", type=int, default=0,
                        help="second-trend frames that must be wholly checked")
    parser.add_argument("--min-minute-frames", type=int, default=0,
                        help="minute-trend frames that must be wholly checked")
    args = parser.parse_args()
    sys.path.insert(0, os.path.dirname(os.path.abspath(args.pattern)))
    import pattern
    return Verifier(args, pattern).run()


if __name__ == "__main__":
    sys.exit(main())
