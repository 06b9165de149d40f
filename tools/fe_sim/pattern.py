#!/usr/bin/python3
"""The sample pattern of vorlex-fe-sim, recomputed (standard library only).

Every sample follows from the channel name, the GPS second and the sample's
index within that second (0 up to 16 * (rate // 16) - 1; later indexes of a
rate that is not a multiple of 16 are never written and read as zero):

    seed = FNV-1a 64 of the name's UTF-8 bytes
    base = mix(seed ^ (gps * 0x9E3779B97F4A7C15))      mix: the splitmix64 finaliser
    w    = base + index * 0xD1B54A32D192ED03            all arithmetic modulo 2**64

and the value is taken from w by the channel's type:

    Int8 .. Int64, UInt8 .. UInt64   the low 8, 16, 32 or 64 bits of w (two's complement when signed)
    Float32                          ((w >> 40) & 0xFFFFFF) - 2**23, divided by 256 (exact)
    Float64                          (w >> 11) - 2**52, divided by 2**20 (exact)
    Complex32                        real from (w >> 40), imaginary from (w >> 8), each as Float32

Usage as a module: sample(name, gps, index, type_name) or samples(name, gps, rate, type_name).
From the command line: pattern.py NAME GPS TYPE INDEX [INDEX ...] prints one value per line
(a Complex32 value as "real imaginary"), floats in repr form.
"""

import sys

MASK = (1 << 64) - 1
TYPES = ("Int8", "Int16", "Int32", "Int64", "Float32", "Float64", "Complex32",
         "UInt8", "UInt16", "UInt32", "UInt64")
_INT_BITS = {"Int8": 8, "Int16": 16, "Int32": 32, "Int64": 64,
             "UInt8": 8, "UInt16": 16, "UInt32": 32, "UInt64": 64}


def name_seed(name):
    h = 0xCBF29CE484222325
    for byte in name.encode("utf-8"):
        h = ((h ^ byte) * 0x100000001B3) & MASK
    return h


def _mix(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


def second_base(seed, gps):
    return _mix(seed ^ ((gps * 0x9E3779B97F4A7C15) & MASK))


def word(base, index):
    return (base + index * 0xD1B54A32D192ED03) & MASK


def _float_field(field):
    return ((field & 0xFFFFFF) - 0x800000) / 256.0


def value_from_word(w, type_name):
    if type_name in _INT_BITS:
        bits = _INT_BITS[type_name]
        value = w & ((1 << bits) - 1)
        if not type_name.startswith("U") and value >= 1 << (bits - 1):
            value -= 1 << bits
        return value
    if type_name == "Float32":
        return _float_field(w >> 40)
    if type_name == "Float64":
        return ((w >> 11) - (1 << 52)) / 1048576.0
    if type_name == "Complex32":
        return complex(_float_field(w >> 40), _float_field(w >> 8))
    raise ValueError("unknown type " + type_name)


def sample(name, gps, index, type_name):
    """One sample of a channel in GPS second gps."""
    return value_from_word(word(second_base(name_seed(name), gps), index), type_name)


def samples(name, gps, rate, type_name):
    """The channel's whole second as the data store delivers it (zeros after 16 * (rate // 16))."""
    base = second_base(name_seed(name), gps)
    carried = rate // 16 * 16
    zero = complex(0, 0) if type_name == "Complex32" else 0
    return [value_from_word(word(base, i), type_name) if i < carried else zero for i in range(rate)]


def main(argv):
    if len(argv) < 5 or argv[3] not in TYPES:
        sys.stderr.write(__doc__)
        return 2
    name, gps, type_name = argv[1], int(argv[2]), argv[3]
    for index in argv[4:]:
        value = sample(name, gps, int(index), type_name)
        if isinstance(value, complex):
            print(repr(value.real), repr(value.imag))
        else:
            print(repr(value) if isinstance(value, float) else value)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
