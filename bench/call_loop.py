#!/usr/bin/env python3
"""Calls one module function in a loop, to be counted under callgrind: the instructions of a call
are (total of MODE - total of "none") / calls, where "none" loads the same inputs and calls nothing.

    python3 bench/call_loop.py MODE [--passes N] [--corpus DIR]

MODE is one of: none, scan, scan-empty, scan-seven, scan-and-transform (each over every string of
small.jsonl), scan-docs, scan-structured, scan-and-transform-structured (each over docs.json, as
text or as the decoded document). See README.md, "Instruction counts".
"""

from __future__ import annotations

import argparse
import json
from pathlib import Path

import quilbay_core

SEVEN_TYPES = {"entities": ["EMAIL", "PHONE", "SSN", "CREDIT_CARD", "IP_ADDRESS", "DATE", "ZIP_CODE"]}
REDACT = {"transform": {"default": {"strategy": "redact"}}}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mode", choices=["none", "scan", "scan-empty", "scan-seven", "scan-and-transform", "scan-docs",
                                         "scan-structured", "scan-and-transform-structured"])
    parser.add_argument("--passes", type=int, default=2, help="passes over the strings, or calls on docs.json")
    parser.add_argument("--corpus", type=Path, default=Path(__file__).parent / "corpus-1-8")
    args = parser.parse_args()
    with (args.corpus / "small.jsonl").open(encoding="utf-8") as lines:
        strings = [json.loads(line) for line in lines]
    text = (args.corpus / "docs.json").read_text(encoding="utf-8")
    document = json.loads(text)
    per_string = {
        "scan": lambda s: quilbay_core.scan(s),
        "scan-empty": lambda s: quilbay_core.scan(s, {}),
        "scan-seven": lambda s: quilbay_core.scan(s, SEVEN_TYPES),
        "scan-and-transform": lambda s: quilbay_core.scan_and_transform(s, REDACT),
    }
    whole = {
        "scan-docs": lambda: quilbay_core.scan(text),
        "scan-structured": lambda: quilbay_core.scan_structured(document),
        "scan-and-transform-structured": lambda: quilbay_core.scan_and_transform_structured(document, REDACT),
    }
    for _ in range(args.passes):
        if args.mode in per_string:
            call = per_string[args.mode]
            for s in strings:
                call(s)
        elif args.mode in whole:
            whole[args.mode]()


if __name__ == "__main__":
    main()
