#!/usr/bin/env python3
"""Two builds of quilbay_core side by side in one process: scan throughput per corpus file and
per-call cost on small.jsonl, each call timed for the "before" build and then for the "after"
build, in turn, so that a slow spell of the machine falls on both. Reports medians and the
after/before speed ratio.

    python3 bench/compare_builds.py BEFORE.abi3.so AFTER.abi3.so [--repeats N] [--sections corpus,small,structured]
"""

from __future__ import annotations

import importlib.machinery
import importlib.util
import json
import statistics
import sys
import time
from pathlib import Path
from types import ModuleType
from typing import Callable


def load_build(path: Path) -> ModuleType:
    """The module built at `path`, loaded under its own name but kept out of sys.modules, so that
    a second build can be loaded beside it."""
    loader = importlib.machinery.ExtensionFileLoader("quilbay_core", str(path))
    spec = importlib.util.spec_from_file_location("quilbay_core", path, loader=loader)
    if spec is None:
        sys.exit(f"not a loadable module: {path}")
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def plain(findings: list) -> list[tuple]:
    """Findings as plain values: records of two builds are of two classes and never compare equal."""
    return [(f.entity_type, f.matched_text, f.byte_range.start, f.byte_range.end, f.codepoint_range.start,
             f.codepoint_range.end, f.detector_name, f.detector_version, f.confidence) for f in findings]


def alternate(repeats: int, before: Callable[[], object], after: Callable[[], object]) -> tuple[float, float]:
    """Median CPU seconds of each call, after one untimed call of each."""
    before()
    after()
    times: tuple[list[float], list[float]] = ([], [])
    for _ in range(repeats):
        for run, kept in ((before, times[0]), (after, times[1])):
            start = time.process_time()
            run()
            kept.append(time.process_time() - start)
    return statistics.median(times[0]), statistics.median(times[1])


def main() -> None:
    if len(sys.argv) < 3 or sys.argv[1].startswith("-"):
        sys.exit(__doc__)
    builds = [load_build(Path(p).resolve()) for p in sys.argv[1:3]]
    # bench_scan imports quilbay_core for itself; it finds the "after" build.
    sys.modules["quilbay_core"] = builds[1]
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    from bench_scan import (CORPUS_RUNS, MB, Table, corpus_arguments, corpus_size_and_repeats, ensure_corpus,
                            print_table)

    parser = corpus_arguments(__doc__.split("\n\n")[0])
    parser.add_argument("--sections", default="corpus,small", help="comma-separated, of: corpus, small, structured")
    args = parser.parse_args(sys.argv[3:])
    size_mb, _ = corpus_size_and_repeats(args)
    repeats = args.repeats if args.repeats is not None else (5 if args.quick else 21)
    corpus = ensure_corpus(args.make_corpus.resolve(), args.seed, size_mb)
    sections = [name.strip() for name in args.sections.split(",")]
    before, after = builds
    print(f"before {sys.argv[1]}\nafter  {sys.argv[2]}")
    print(f"corpus seed {args.seed}, size {size_mb:g} MB, median of {repeats} alternating runs, cpu clock\n")

    if "corpus" in sections:
        table = Table("scan throughput per corpus file", ["file", "config", "before MB/s", "after MB/s", "after/before"])
        for name, label, config in CORPUS_RUNS:
            text = (corpus / name).read_text(encoding="utf-8")
            size = len(text.encode("utf-8"))
            if plain(before.scan(text, config)) != plain(after.scan(text, config)):
                table.notes.append(f"{name} ({label}): the two builds find different things")
            a, b = alternate(repeats, lambda: before.scan(text, config), lambda: after.scan(text, config))
            table.rows.append([name, label, f"{size / MB / a:.1f}", f"{size / MB / b:.1f}", f"{a / b:.2f}"])
        print_table(table)

    if "small" in sections:
        with (corpus / "small.jsonl").open(encoding="utf-8") as lines:
            strings = [json.loads(line) for line in lines]
        redact = {"transform": {"default": {"strategy": "redact"}}}
        table = Table("per call on small.jsonl", ["call", "before us", "after us", "after/before speed"])
        calls: list[tuple[str, Callable[[ModuleType, str], object]]] = [
            ("scan(s)", lambda m, s: m.scan(s)),
            ("scan_and_transform(s, redact)", lambda m, s: m.scan_and_transform(s, redact)),
        ]
        for label, call in calls:
            a, b = alternate(repeats, lambda: [call(before, s) for s in strings],
                             lambda: [call(after, s) for s in strings])
            table.rows.append([label, f"{a / len(strings) * 1e6:.2f}", f"{b / len(strings) * 1e6:.2f}", f"{a / b:.2f}"])
        print_table(table)

    if "structured" in sections:
        document = json.loads((corpus / "docs.json").read_text(encoding="utf-8"))
        redact = {"transform": {"default": {"strategy": "redact"}}}
        table = Table("docs.json as one document", ["call", "before ms", "after ms", "after/before speed"])
        calls = [
            ("scan_structured", lambda m: m.scan_structured(document)),
            ("scan_and_transform_structured (redact)", lambda m: m.scan_and_transform_structured(document, redact)),
        ]
        for label, call in calls:
            a, b = alternate(repeats, lambda: call(before), lambda: call(after))
            table.rows.append([label, f"{a * 1e3:.2f}", f"{b * 1e3:.2f}", f"{a / b:.2f}"])
        print_table(table)


if __name__ == "__main__":
    main()
