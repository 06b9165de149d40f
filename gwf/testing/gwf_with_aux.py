#!/usr/bin/env python3
"""gwf_with_aux - the independent checker's --json summary, plus each
channel's auxiliary vector (an ADC's dataValid vector), which the plain
summary leaves out.

usage: gwf_with_aux.py CHECKER_DIR [--samples N] FILE

Exit status as gwfcheck.py: 0 clean, 1 errors found, 2 unreadable.
"""
import argparse
import json
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("checker_dir")
    parser.add_argument("file")
    parser.add_argument("--samples", type=int, default=5)
    args = parser.parse_args()
    sys.path.insert(0, args.checker_dir)
    import gwfcheck

    class AuxChecker(gwfcheck.Checker):
        def on_channel(self, name, v, info):
            super().on_channel(name, v, info)
            self.frame.channels[-1]["aux_ptr"] = tuple(v.get("aux", (0, 0)))

        def close_frame(self, final=False):
            for ch in self.frame.channels:
                ptr = ch.pop("aux_ptr", (0, 0))
                ch["aux"] = self.frame.vectors.get(ptr) if ptr != (0, 0) else None
            super().close_frame(final)

        @staticmethod
        def channel_summary(ch):
            out = gwfcheck.Checker.channel_summary(ch)
            aux = ch.get("aux")
            out["aux"] = ({k: x for k, x in aux.items() if k != "next"}
                          if aux else None)
            return out

    with open(args.file, "rb") as fh:
        data = fh.read()
    checker = AuxChecker(data, nsamples=args.samples, require_crc=True, text=False)
    status = 0
    try:
        checker.run()
    except gwfcheck.FormatError as ex:
        checker.error(str(ex))
        status = 2
    json.dump(checker.summary(), sys.stdout, indent=1)
    sys.stdout.write("\n")
    return status or (1 if checker.errors else 0)


if __name__ == "__main__":
    sys.exit(main())
