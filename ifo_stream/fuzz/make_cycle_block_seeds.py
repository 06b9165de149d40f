#!/usr/bin/python3
"""Writes the seed inputs of ifo_stream_cycle_block_fuzz into the directory
given (default: cycle_block_seeds beside this script).

An input is the buffer's 16-byte header (cycle counter, block size) followed
by the start of the addressed cycle block: DCU count, declared data size, the
DCU headers (10 words and 256 test-point words each) and the data area. The
target reads DCUs 1 to 3 with 578 bytes of channels a cycle each.
"""
import os
import struct
import sys

BLOCK_HEADER = 8 + 256 * 1064       # count, declared size, 256 DCU headers
BLOCK_SIZE = BLOCK_HEADER + 8192    # the largest block the target's buffer holds 16 of
DCU_BYTES = 578                      # what the target's channels of one DCU take
GPS = 1400000000


def dcu_data(dcu, length):
    """The DCU's channel bytes, then 0xEE padding up to `length` (or cut to it)."""
    samples = bytes((dcu * 37 + i) & 0xFF for i in range(DCU_BYTES))
    return (samples + b"\xee" * max(0, length - DCU_BYTES))[:length]


def cycle_input(dcus, counter=0, block_size=BLOCK_SIZE, count=None, declared=None):
    """dcus: dicts with id, and optionally crc, status, length (stated data
    length), data (bytes written, default: as long as stated), test_points."""
    headers, area = b"", b""
    for d in dcus:
        length = d.get("length", DCU_BYTES)
        data = d.get("data", dcu_data(d["id"], length))
        points = d.get("test_points", [])
        second = b"\x00" * (4 * len(points))
        words = [d["id"], d.get("crc", 0), d.get("status", 2), 0, GPS, counter, 0, length, len(second),
                 len(points)]
        headers += struct.pack("<10I", *words) + struct.pack("<256I", *(points + [0] * (256 - len(points))))
        area += data + second
    count = len(dcus) if count is None else count
    declared = len(area) if declared is None else declared
    block = struct.pack("<II", count, declared) + headers
    block += b"\x00" * (BLOCK_HEADER - len(block)) + area if area else b""
    return struct.pack("<IIII", counter, 0, block_size, 0) + block


SEEDS = {
    # Three whole DCUs, the second with test points.
    "three_dcus": cycle_input([{"id": 1}, {"id": 2, "test_points": [30000, 30001]}, {"id": 3}]),
    # The last cycle of the second; one DCU reports a bad status, one another checksum.
    "last_cycle_bad_status_and_checksum": cycle_input(
        [{"id": 1, "status": 0x4000}, {"id": 2, "crc": 0x1234}, {"id": 3}], counter=15),
    # DCU 1 states 100 bytes more than its channels take: they stay unread.
    "padded_dcu": cycle_input([{"id": 1, "length": DCU_BYTES + 100}, {"id": 2}, {"id": 3}]),
    # DCU 2 states 300 bytes less: its channels past the cut read as missing.
    "dcu_cut_short": cycle_input([{"id": 1}, {"id": 2, "length": DCU_BYTES - 300}, {"id": 3}]),
    # DCU 2 states more data than the block has left: it and DCU 3 are refused.
    "dcu_past_the_block_end": cycle_input(
        [{"id": 1}, {"id": 2, "length": 9000, "data": dcu_data(2, DCU_BYTES)}, {"id": 3}]),
    # The same DCU twice: the later record is the one read.
    "same_dcu_twice": cycle_input([{"id": 1}, {"id": 1, "status": 0x4000}]),
    # Headers the reader refuses whole.
    "counter_above_15": cycle_input([], counter=16),
    "block_size_too_small": cycle_input([], block_size=BLOCK_HEADER - 1),
    "too_many_dcus": cycle_input([], count=257),
    "declared_size_too_large": cycle_input([], declared=8193),
    "dcu_id_above_255": cycle_input([{"id": 256, "data": b""}])[:16 + 8 + 1064],
    "too_many_test_points": struct.pack("<IIII", 0, 0, BLOCK_SIZE, 0) + struct.pack("<II", 1, 0)
    + struct.pack("<10I", 1, 0, 2, 0, GPS, 0, 0, 0, 0, 257),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "cycle_block_seeds")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
