#!/usr/bin/python3
"""Checks the raw frame files that vorlex wrote from the front-end simulator.

usage: raw_frames_verify.py --frames-root DIR --master FILE --period P
           --content-from G --min-frames N [options]

For every frame file found under DIR (at any depth):
  * our own reader (vorlex-frame-dump --check) finds no error, every
    checksum holds and every vector decodes; where the independent checker
    gwfcheck.py is at hand it must find no error either;
  * the MD5 file beside it holds the MD5 of the frame file;
  * it lies in the directory its layout gives, its name is PREFIX-GPS-P.gwf,
    the frames are consecutive and start at multiples of P, the first one
    at G or before (exactly at --first-gps when given), at least N of them
    from G on, with no temporary file left;
and from G on, when the simulator's data flowed in full:
  * its header holds the run number expected and the detector;
  * every channel of the configuration is there with its rate, type, units,
    bias, slope and time step (0 for a channel of rate 0, which has no
    samples), and every sample equals the simulator's pattern;
  * the dataValid vectors follow the status policy: 0 for good data, the
    injected status word for a DCU's bad second, 0x2000 and no samples for
    a second a DCU sent under a configuration not yet in force, 0x0BAD and
    no samples for a channel that did not fit in the data of a DCU cut
    short, 0x0BAD and no samples for a cycle the data store missed (a few are tolerated: the
    store polls the buffer, and a busy machine can make it miss a cycle).
Prints one line per frame and exits 0 when everything holds, 1 otherwise.
"""
import argparse
import glob
import hashlib
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools", "testing_py"))
from vorlex_test_support import frame_dump, independent_frame_check  # noqa: E402

# Channel-file type code -> (type name, struct format of one sample, FrVect type name).
TYPES = {
    8: ("Int8", "b", "int8"), 1: ("Int16", "h", "int16"), 2: ("Int32", "i", "int32"),
    3: ("Int64", "q", "int64"), 4: ("Float32", "f", "float32"), 5: ("Float64", "d", "float64"),
    6: ("Complex32", "ff", "complex64"), 9: ("UInt8", "B", "uint8"), 10: ("UInt16", "H", "uint16"),
    7: ("UInt32", "I", "uint32"), 11: ("UInt64", "Q", "uint64"),
}


CYCLES = 16
NO_DATA = 0x0BAD
# Cycles the data store may miss on a busy machine: they are marked 0x0BAD
# with no samples in every DCU, which is right, but more than this many fail
# the check. A reader held up for 60 ms, seen on a busy shared machine, misses
# four cycles at 4 times real time.
MAX_MISSED_CYCLES = 8


def read_channels(master):
    """The acquired channels of the configuration, keyed by name, each with
    where its bytes lie in its DCU's data of a cycle (_start, _end) and the
    length of that data (_dcu_bytes): the channels of a file one after the
    other in file order."""
    channels = {}
    with open(master) as fh:
        files = [line.strip() for line in fh if line.strip() and not line.startswith("#")]
    for path in files:
        if not path.endswith(".ini"):
            continue
        defaults, current, section = {}, None, None
        in_order = []
        with open(path) as fh:
            for raw in fh:
                line = raw.strip()
                if not line or line.startswith("#"):
                    continue
                match = re.fullmatch(r"\[(.*)\]", line)
                if match:
                    section = match.group(1)
                    current = defaults if section == "default" else dict(defaults)
                    if section != "default":
                        channels[section] = current
                        in_order.append(current)
                    continue
                key, _, value = line.partition("=")
                current[key.strip()] = value.strip()
        offset = 0
        for config in in_order:
            width = struct.calcsize("<" + TYPES[int(config["datatype"])][1])
            config["_start"] = offset
            offset += int(config["datarate"]) // CYCLES * width
            config["_end"] = offset
        for config in in_order:
            config["_dcu_bytes"] = offset
    return channels


def expected_bytes(pattern, name, type_code, rate, seconds, empty, missed):
    """The channel's samples over the seconds: zeros for the seconds in
    `empty` and for the cycles in missed[gps]."""
    type_name, fmt, _ = TYPES[type_code]
    width = struct.calcsize("<" + fmt)
    out = bytearray()
    for gps in seconds:
        if gps in empty:
            out += bytes(rate * width)
            continue
        values = pattern.samples(name, gps, rate, type_name)
        if type_name == "Complex32":
            flat = [part for v in values for part in (v.real, v.imag)]
            second = bytearray(struct.pack("<%d%s" % (len(values), fmt), *flat))
        else:
            second = bytearray(struct.pack("<%d%s" % (len(values), fmt), *values))
        per_cycle = rate // CYCLES * width
        for cycle in missed.get(gps, ()):
            second[cycle * per_cycle:(cycle + 1) * per_cycle] = bytes(per_cycle)
        out += second
    return bytes(out)


def as_samples(data, type_code):
    """Packed samples as the frame dump lists them; complex values as pairs."""
    _, fmt, _ = TYPES[type_code]
    values = struct.unpack("<%d%s" % (len(data) // struct.calcsize("<" + fmt), fmt[0]), data)
    if len(fmt) == 2:
        return [[values[i], values[i + 1]] for i in range(0, len(values), 2)]
    return list(values)


def expected_data_valid(dcu, seconds, words, missed):
    """One value per cycle: the second's status word, 0x0BAD for a missed cycle."""
    values = []
    for gps in seconds:
        word = words.get((gps, dcu), 0) & 0xFFFF
        gone = missed.get(gps, ())
        values += [NO_DATA if cycle in gone else word for cycle in range(CYCLES)]
    return struct.pack("<%dH" % len(values), *values)


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as fh:
        for block in iter(lambda: fh.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def frame_dir(args, start):
    bucket = start // 100000
    if args.layout == "simple":
        return args.frames_root
    if args.layout == "by-gps":
        return os.path.join(args.frames_root, str(bucket))
    return os.path.join(args.frames_root, "%s-%d" % (args.prefix, bucket))


class Verifier:
    def __init__(self, args, pattern):
        self.args = args
        self.pattern = pattern
        self.channels = read_channels(args.master)
        # Status word of a DCU's second, when it is not the good one.
        self.words = {}
        for spec in args.bad_status:
            at, dcu, word = (spec.split(":") + ["0x4000"])[:3]
            self.words[(int(at), int(dcu))] = int(word, 0)
        # Seconds whose data a DCU sent under a configuration not yet in force:
        # no samples, status "configuration changed".
        self.changed = set()
        for spec in args.config_changed:
            at, dcu = spec.split(":")
            self.changed.add((int(at), int(dcu)))
            self.words[(int(at), int(dcu))] = 0x2000
        # Cycles the simulator left out on purpose: they must read as missing.
        self.left_out = set()
        for spec in args.left_out_cycle:
            at, cycle, dcu = spec.split(":")
            self.left_out.add((int(at), int(dcu), int(cycle)))
        # Seconds in which a DCU sent fewer bytes than its channels take: the
        # channels that do not fit must read as missing in every cycle.
        self.cuts = {}
        for spec in args.cut_short:
            at, dcu, cut = spec.split(":")
            self.cuts[(int(at), int(dcu))] = int(cut)
        self.problems = []
        # (DCU, second, cycles) the data store missed.
        self.missed = []

    def problem(self, frame, text):
        self.problems.append("%s: %s" % (os.path.basename(frame), text))

    def read_file(self, path):
        """Our own reader's view of the file, every checksum and vector
        checked, and the independent checker's verdict where it is at hand."""
        status, report = frame_dump(self.args.frame_dump, [path])
        if report is None:
            self.problem(path, "vorlex-frame-dump exit status %d without a report" % status)
            return None
        (file,) = report["files"]
        if status != 0 or not file["ok"]:
            self.problem(path, "vorlex-frame-dump: %s" % file["error"])
        elif file["checks"]["file_crc"] != "ok":
            self.problem(path, "file checksum %s" % file["checks"]["file_crc"])
        independent = independent_frame_check(self.args.gwfcheck, path)
        if independent is not None and independent[0] != 0:
            self.problem(path, "gwfcheck: %s" % independent[1][-2000:])
        return file

    def check_file(self, path):
        """The readers' verdict and the MD5 file; returns what was read."""
        file = self.read_file(path)
        md5_path = path[:-4] + ".md5"
        try:
            with open(md5_path) as fh:
                recorded = fh.read()
        except OSError:
            recorded = None
        if recorded != md5_of(path) + "\n":
            self.problem(path, "MD5 file %r differs from the file's MD5" % recorded)
        return file

    def check_frame(self, path, start):
        args = self.args
        seconds = list(range(start, start + args.period))
        file = self.check_file(path)
        if file is None or len(file["frames"]) != 1:
            self.problem(path, "expected one frame")
            return

        (frame,) = file["frames"]
        if frame["gps_s"] != start or frame["dt"] != args.period:
            self.problem(path, "header time %s dt %s" % (frame["gps_s"], frame["dt"]))
        if args.run_number is not None and frame["run"] != args.run_number:
            self.problem(path, "run number %s, expected %s" % (frame["run"], args.run_number))
        if args.run_number is None and frame["run"] <= 0:
            self.problem(path, "run number %s is not positive" % frame["run"])
        names = [d["name"] for d in frame["detectors"]]
        if names != ["RUK_4k"]:
            self.problem(path, "detectors %s" % names)

        found = {ch["name"]: ch for ch in frame["adc"] + frame["proc"]}
        if sorted(found) != sorted(self.channels):
            self.problem(path, "channels %s, configured %s" % (sorted(found), sorted(self.channels)))
        missed = self.missed_by_dcu(found, seconds)
        for name, config in self.channels.items():
            ch = found.get(name)
            if ch is None:
                continue
            dcu = int(config["dcuid"])
            self.check_channel(path, name, config, ch, seconds, missed.get(dcu, {}))

    def cut_off(self, config, gps):
        """Whether the channel's bytes lie past the end of its DCU's data in second gps."""
        cut = self.cuts.get((gps, int(config["dcuid"])))
        return cut is not None and config["_end"] > config["_dcu_bytes"] - cut

    def missed_by_dcu(self, found, seconds):
        """Per DCU, the cycles of each second that the data store missed, as
        the dataValid vector of one of the DCU's channels that no cut reached
        shows them."""
        missed = {}
        for name, config in self.channels.items():
            dcu = int(config["dcuid"])
            aux = found.get(name, {}).get("aux")
            if dcu in missed or not aux or aux[0]["ndata"] != CYCLES * len(seconds):
                continue
            if any(self.cut_off(config, gps) for gps in seconds):
                continue
            values = aux[0]["samples"]
            per_second = {}
            for i, gps in enumerate(seconds):
                cycles = {c for c in range(CYCLES) if values[i * CYCLES + c] == NO_DATA
                          and self.words.get((gps, dcu)) != NO_DATA}
                wanted = {c for at, d, c in self.left_out if at == gps and d == dcu}
                if not wanted <= cycles:
                    self.problems.append("DCU %d second %d: cycles %s left out but not marked missing"
                                         % (dcu, gps, sorted(wanted - cycles)))
                if cycles:
                    per_second[gps] = cycles
                if cycles - wanted:
                    self.missed.append((dcu, gps, sorted(cycles - wanted)))
            missed[dcu] = per_second
        return missed

    def check_channel(self, path, name, config, ch, seconds, missed):
        args = self.args
        rate = int(config["datarate"])
        type_code = int(config["datatype"])
        _, _, vect_type = TYPES[type_code]
        want = {"sample_rate": float(rate), "units": config.get("units", ""),
                "bias": float(config.get("offset", 0)), "slope": float(config.get("slope", 1))}
        for key, value in want.items():
            if ch.get(key) != value:
                self.problem(path, "%s %s %r, expected %r" % (name, key, ch.get(key), value))
        (data,) = ch["data"]
        if data["type"] != vect_type or data["ndata"] != rate * args.period:
            self.problem(path, "%s vector type %s nData %s" % (name, data["type"], data["ndata"]))
        # A channel of rate 0 has no samples and a step of 0, never an infinite one.
        step = 1.0 / rate if rate else 0.0
        if [d["dx"] for d in data["dims"]] != [step]:
            self.problem(path, "%s steps %s, expected [%r]" % (name, [d["dx"] for d in data["dims"]], step))
        dcu = int(config["dcuid"])
        missed = dict(missed)
        for gps in seconds:
            if self.cut_off(config, gps):
                missed[gps] = set(range(CYCLES))
        empty = {gps for gps in seconds if (gps, dcu) in self.changed}
        expected = expected_bytes(self.pattern, name, type_code, rate, seconds, empty, missed)
        if data["samples"] != as_samples(expected, type_code):
            self.problem(path, "%s samples differ from the pattern" % name)

        status_rate = CYCLES if (args.status == "all" or rate > 16) else 0
        aux = ch.get("aux", [])
        if status_rate == 0:
            if aux:
                self.problem(path, "%s has a dataValid vector" % name)
            return
        if len(aux) != 1 or aux[0]["name"] != "dataValid" or aux[0]["ndata"] != status_rate * args.period:
            self.problem(path, "%s dataValid vector %s" % (name, aux and aux[0]["ndata"]))
            return
        valid = expected_data_valid(dcu, seconds, self.words, missed)
        if aux[0]["samples"] != list(struct.unpack("<%dH" % (len(valid) // 2), valid)):
            self.problem(path, "%s dataValid differs from the expected status" % name)

    def run(self):
        args = self.args
        paths = sorted(glob.glob(os.path.join(args.frames_root, "**", "*.gwf"), recursive=True))
        temporaries = glob.glob(os.path.join(args.frames_root, "**", ".*.gwf"), recursive=True)
        if temporaries:
            self.problems.append("temporary files left: %s" % temporaries)
        name_form = re.compile(r"%s-(\d+)-%d\.gwf" % (re.escape(args.prefix), args.period))
        starts = []
        for path in paths:
            match = name_form.fullmatch(os.path.basename(path))
            if not match:
                self.problems.append("unexpected file %s" % path)
                continue
            start = int(match.group(1))
            if os.path.dirname(path) != frame_dir(args, start).rstrip("/"):
                self.problem(path, "in %s, expected %s" % (os.path.dirname(path), frame_dir(args, start)))
            starts.append((start, path))
        starts.sort()
        found = [s for s, _ in starts]
        first = found[0] if found else None
        consecutive = found == [first + i * args.period for i in range(len(found))]
        checked = [(s, path) for s, path in starts if s >= args.content_from]
        if (not consecutive or first is None or first % args.period != 0
                or first > args.content_from or len(checked) < args.min_frames
                or (args.first_gps is not None and first != args.first_gps)):
            self.problems.append("frame starts %s: expected consecutive frames every %d from %s, "
                                 "at least %d of them from %d"
                                 % (found, args.period, args.first_gps or "a multiple at or before",
                                    args.min_frames, args.content_from))
        for start, path in starts:
            before = len(self.problems)
            if start >= args.content_from:
                self.check_frame(path, start)
            else:
                self.check_file(path)
            print("%s %s" % ("ok  " if len(self.problems) == before else "FAIL", path))
        # The store misses a cycle as a whole: each one counts once, whatever the DCUs.
        missed_cycles = len({(gps, cycle) for _, gps, cycles in self.missed for cycle in cycles})
        if missed_cycles:
            print("%d cycles missed by the data store, marked 0x0BAD: %s"
                  % (missed_cycles, "; ".join("DCU %d second %d cycles %s" % m for m in self.missed)))
        if missed_cycles > MAX_MISSED_CYCLES:
            self.problems.append("too many missed cycles: %d" % missed_cycles)
        for text in self.problems:
            print("problem: " + text)
        return 0 if not self.problems else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames-root", required=True)
    parser.add_argument("--master", required=True)
    parser.add_argument("--period", type=int, required=True)
    parser.add_argument("--content-from", type=int, required=True,
                        help="the first frame whose content is checked")
    parser.add_argument("--first-gps", type=int, help="the first frame expected")
    parser.add_argument("--min-frames", type=int, required=True)
    parser.add_argument("--prefix", default="X-X1_R")
    parser.add_argument("--layout", choices=("simple", "by-gps", "by-prefix-and-gps"), default="simple")
    parser.add_argument("--run-number", type=int, help="expected run number (default: any positive)")
    parser.add_argument("--status", choices=("fast", "all"), default="fast")
    parser.add_argument("--bad-status", action="append", default=[], metavar="AT:DCU[:WORD]")
    parser.add_argument("--config-changed", action="append", default=[], metavar="AT:DCU")
    parser.add_argument("--left-out-cycle", action="append", default=[], metavar="AT:CYCLE:DCU")
    parser.add_argument("--cut-short", action="append", default=[], metavar="AT:DCU:BYTES")
    parser.add_argument("--frame-dump", required=True, help="our own reader, vorlex-frame-dump")
    parser.add_argument("--gwfcheck", help="the independent checker, run where it exists")
    parser.add_argument("--pattern", required=True)
    args = parser.parse_args()
    sys.path.insert(0, os.path.dirname(args.pattern))
    import pattern
    return Verifier(args, pattern).run()


if __name__ == "__main__":
    sys.exit(main())
