#!/usr/bin/env python3
"""Peak resident memory per finding of scan and scan_and_transform (redact) on one text that holds
1,000,000 findings (e-mail addresses, one per line). Each figure comes from a fresh interpreter:
the growth of its peak resident set while the call runs and its result is kept, divided by the
number of findings. The text itself is built before the first reading and is not counted.

    PYTHONPATH=build-<name>/bindings/python python3 bench/bench_memory.py [--findings N] [--repeats R]
"""

from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import sys

CHILD = r'''
import gc, json, resource, sys
import quilbay_core
n, call = int(sys.argv[1]), sys.argv[2]
text = "".join(f"user{i}@example.com\n" for i in range(n))
gc.collect()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
if call == "scan":
    result = quilbay_core.scan(text)
    count = len(result)
else:
    result = quilbay_core.scan_and_transform(text, {"transform": {"default": {"strategy": "redact"}}})
    count = len(result.transformations)
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"count": count, "bytes": (after - before) * 1024}))
'''


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--findings", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3, help="fresh interpreters per figure (median)")
    args = parser.parse_args()
    for call in ("scan", "scan_and_transform"):
        per_finding = []
        for _ in range(args.repeats):
            done = subprocess.run([sys.executable, "-c", CHILD, str(args.findings), call], capture_output=True,
                                  text=True, check=True)
            row = json.loads(done.stdout)
            if row["count"] != args.findings:
                sys.exit(f"{call}: {row['count']} findings, expected {args.findings}")
            per_finding.append(row["bytes"] / row["count"])
        print(f"{call:20} {statistics.median(per_finding):7.0f} bytes per finding (median of {args.repeats}: "
              + ", ".join(f"{v:.0f}" for v in per_finding) + ")")


if __name__ == "__main__":
    main()
