#!/usr/bin/env python3
"""Throughput of quilbay_core.scan on the benchmark corpus and on near-miss texts.

    PYTHONPATH=build-<name>/bindings/python python3 bench/bench_scan.py [--quick]

Each section is a function that takes the run's settings and returns one table; SECTIONS lists
them in print order, and --sections picks some by name. Figures are medians over several timed
repetitions after one untimed warm-up run (`timed`); MB means 10^6 bytes of UTF-8.
"""

from __future__ import annotations

import argparse
import json
import platform
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, TypeVar

import quilbay_core

ROOT = Path(__file__).resolve().parent.parent
MB = 1_000_000
T = TypeVar("T")


@dataclass
class Settings:
    corpus: Path
    repeats: int
    near_miss_sizes: tuple[int, ...]
    max_seconds: float  # a near-miss size whose linear extrapolation exceeds this is skipped
    clock: Callable[[], float] = time.perf_counter
    profile: str | None = None  # scan profile the corpus runs add to their configuration


@dataclass
class Table:
    title: str
    headers: list[str]
    rows: list[list[str]] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)


def timed(settings: Settings, run: Callable[[], T]) -> tuple[float, T]:
    """Median seconds of settings.repeats runs, and the result of the untimed warm-up run."""
    result = run()  # also compiles the detectors' patterns on first use
    times = []
    for _ in range(settings.repeats):
        start = settings.clock()
        run()
        times.append(settings.clock() - start)
    return statistics.median(times), result


def mb_per_s(size: int, seconds: float) -> str:
    return f"{size / MB / seconds:.2f}" if seconds > 0 else "inf"


# --- corpus ------------------------------------------------------------------------------------

# (file, configuration label, configuration); None is the default configuration.
CORPUS_RUNS = [
    ("logs.txt", "default", None),
    ("prose.txt", "default", None),
    ("german.txt", "default", None),
    ("german.txt", "locale de", {"locale": "de"}),
    ("config.env", "default", None),
    ("config.env", "format env", {"format": "env"}),
    ("dump.sql", "default", None),
    ("dump.sql", "format sql", {"format": "sql"}),
    ("records.jsonl", "default", None),
    ("docs.json", "default", None),
]


def section_corpus(settings: Settings) -> Table:
    table = Table("scan throughput per corpus file",
                  ["file", "config", "MB", "findings", "median ms", "MB/s"])
    for name, label, config in CORPUS_RUNS:
        text = (settings.corpus / name).read_text(encoding="utf-8")
        size = len(text.encode("utf-8"))
        if settings.profile is not None:
            config = {**(config or {}), "profile": settings.profile}
            label += f", {settings.profile}"
        seconds, findings = timed(settings, lambda: quilbay_core.scan(text, config))
        table.rows.append([name, label, f"{size / MB:.2f}", str(len(findings)), f"{seconds * 1e3:.1f}",
                           mb_per_s(size, seconds)])
    return table


def section_profiles(settings: Settings) -> Table:
    table = Table("extended profile against the default, same run",
                  ["file", "default MB/s", "extended MB/s", "extended/default"])
    for name in ["logs.txt", "prose.txt", "german.txt", "config.env", "dump.sql", "records.jsonl", "docs.json"]:
        text = (settings.corpus / name).read_text(encoding="utf-8")
        size = len(text.encode("utf-8"))
        extended = {"profile": "extended"}
        quilbay_core.scan(text), quilbay_core.scan(text, extended)  # patterns compiled before timing
        # Alternating the two, so that a slow spell of the machine falls on both alike.
        times: dict[str, list[float]] = {"default": [], "extended": []}
        for _ in range(3 * settings.repeats):
            for label, config in (("default", None), ("extended", extended)):
                start = settings.clock()
                quilbay_core.scan(text, config)
                times[label].append(settings.clock() - start)
        default_s, extended_s = (statistics.median(times[k]) for k in ("default", "extended"))
        table.rows.append([name, mb_per_s(size, default_s), mb_per_s(size, extended_s),
                           f"{default_s / extended_s:.2f}"])
    table.notes.append("extended/default: the extended profile's throughput as a share of the default's "
                       f"(medians of {3 * settings.repeats} alternating runs each)")
    return table


SEVEN_TYPES = {"entities": ["EMAIL", "PHONE", "SSN", "CREDIT_CARD", "IP_ADDRESS", "DATE", "ZIP_CODE"]}
REDACT = {"transform": {"default": {"strategy": "redact"}}}


def section_small(settings: Settings) -> Table:
    table = Table("per-call overhead on small.jsonl",
                  ["call", "strings", "mean bytes", "findings", "median ms", "calls/s", "us/call", "x scan(s)"])
    with (settings.corpus / "small.jsonl").open(encoding="utf-8") as lines:
        strings = [json.loads(line) for line in lines if line.strip()]
    mean_bytes = sum(len(s.encode("utf-8")) for s in strings) / len(strings)

    # The same dictionaries on every call, as a program holding its configuration passes them.
    calls = [
        ("scan(s)", lambda s: len(quilbay_core.scan(s))),
        ("scan(s, {})", lambda s: len(quilbay_core.scan(s, {}))),
        ("scan(s, seven entity types)", lambda s: len(quilbay_core.scan(s, SEVEN_TYPES))),
        ("scan_and_transform(s, redact)", lambda s: len(quilbay_core.scan_and_transform(s, REDACT).transformations)),
    ]
    plain_seconds = None
    for name, call in calls:
        def run(call=call) -> int:
            return sum(call(s) for s in strings)

        seconds, findings = timed(settings, run)
        plain_seconds = plain_seconds or seconds
        table.rows.append([name, str(len(strings)), f"{mean_bytes:.0f}", str(findings), f"{seconds * 1e3:.1f}",
                           f"{len(strings) / seconds:.0f}", f"{seconds / len(strings) * 1e6:.2f}",
                           f"{seconds / plain_seconds:.2f}"])
    table.notes.append("findings of scan_and_transform count its transformations (the findings it rewrote)")
    return table


# --- near misses -------------------------------------------------------------------------------

# Texts made of one kind of almost-hit each, repeated; a detector that rescans or backtracks
# shows up as a lower rate at the larger size.
NEAR_MISS_UNITS = {
    "digit runs": "0123456789" * 7 + " 12 345 678 901 234 567 890 " + "4111 1111 1111 111" + "9" * 31 + " ",
    "authorization:": "authorization: " * 8 + "Authorization:\n",
    # "eyJub3Rqc29u" decodes to '{"notjson': JWT-shaped, never a JWT.
    "dotted base64": "eyJub3Rqc29u.eyJub3Rqc29u.QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo" + ".YWJj" * 12 + " ",
    "-----BEGIN lines": "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAx1y2Z3dG9rZW4gbm90IGEga2V5\n",
    "postgres:// prefixes": "postgres://" + "postgres://user:" * 3 + "host/db postgres:// ",
    "NPI NPI": "NPI " * 15 + "NPI: 12345 ",
    "local parts without @": ".".join(["firstname", "lastname", "department", "team"] * 25) + " ",
}


def near_miss_text(unit: str, size: int) -> str:
    # Byte size, to the nearest whole unit at or above it.
    unit_bytes = len(unit.encode("utf-8"))
    return unit * -(-size // unit_bytes)


def section_near_miss(settings: Settings) -> Table:
    sizes = settings.near_miss_sizes
    headers = ["near miss"] + [f"MB/s @ {s / MB:g} MB" for s in sizes] + [f"{sizes[-1] / MB:g}MB / {sizes[0] / MB:g}MB"]
    table = Table("near-miss linearity (default configuration)", headers)
    table.notes.append("last column: rate at the largest size over rate at the smallest; "
                       "well below 1 means super-linear cost")
    kinds = dict(NEAR_MISS_UNITS)
    kinds["all kinds interleaved"] = "".join(NEAR_MISS_UNITS.values())
    for kind, unit in kinds.items():
        rates: list[float] = []
        cells: list[str] = []
        last: tuple[int, float] | None = None
        for size in sizes:
            if last and last[1] * size / last[0] > settings.max_seconds:
                cells.append("skipped")
                continue
            text = near_miss_text(unit, size)
            actual = len(text.encode("utf-8"))
            seconds, _ = timed(settings, lambda: quilbay_core.scan(text))
            rates.append(actual / MB / seconds)
            cells.append(f"{rates[-1]:.2f}")
            last = (actual, seconds)
        ratio = f"{rates[-1] / rates[0]:.2f}" if len(rates) == len(sizes) else "-"
        table.rows.append([kind] + cells + [ratio])
    return table

# --- structured documents ----------------------------------------------------------------------

REDACT = {"transform": {"default": {"strategy": "redact"}}}


def section_structured(settings: Settings) -> Table:
    table = Table("structured documents (default configuration; redact for scan_and_transform_structured)",
                  ["input", "operation", "docs", "MB", "findings", "median ms", "MB/s", "docs/s"])
    table.notes.append("MB counts the document JSON as stored in the corpus file(s); documents are decoded "
                       "with json.loads before timing")
    docs_text = (settings.corpus / "docs.json").read_text(encoding="utf-8")
    with (settings.corpus / "records.jsonl").open(encoding="utf-8") as lines:
        record_lines = [line for line in lines if line.strip()]
    inputs = [
        ("docs.json", [json.loads(docs_text)], len(docs_text.encode("utf-8"))),
        ("records.jsonl lines", [json.loads(line) for line in record_lines],
         sum(len(line.encode("utf-8")) for line in record_lines)),
    ]

    def scan_all(docs: list) -> int:
        return sum(len(quilbay_core.scan_structured(doc).findings) for doc in docs)

    def transform_all(docs: list) -> int:
        return sum(len(quilbay_core.scan_and_transform_structured(doc, REDACT).transformations) for doc in docs)

    seconds, findings = timed(settings, lambda: quilbay_core.scan(docs_text))
    size = len(docs_text.encode("utf-8"))
    table.rows.append(["docs.json", "scan (plain text)", "-", f"{size / MB:.2f}", str(len(findings)),
                       f"{seconds * 1e3:.1f}", mb_per_s(size, seconds), "-"])
    text_rate = size / seconds
    for name, docs, size in inputs:
        for operation, run in (("scan_structured", scan_all), ("scan_and_transform_structured", transform_all)):
            seconds, count = timed(settings, lambda: run(docs))
            table.rows.append([name, operation, str(len(docs)), f"{size / MB:.2f}", str(count), f"{seconds * 1e3:.1f}",
                               mb_per_s(size, seconds), f"{len(docs) / seconds:.0f}"])
            if name == "docs.json" and operation == "scan_structured":
                table.notes.append(f"scan_structured / scan on docs.json: {size / seconds / text_rate:.2f}")
    return table


# --- transformation ----------------------------------------------------------------------------

TRANSFORM_REDACT = {"default": {"strategy": "redact"}}


def random_findings(text: str, count: int, seed: int, confidences: bool) -> list:
    """`count` valid findings at random, heavily overlapping positions of an ASCII text, shuffled."""
    import random
    rng = random.Random(seed)
    findings = []
    for _ in range(count):
        start = rng.randrange(0, len(text) - 64)
        end = start + rng.randint(1, 64)
        confidence = rng.choice([0.25, 0.5, 0.75, None]) if confidences else None
        findings.append(quilbay_core.Finding(rng.choice(["EMAIL", "PHONE", "SSN"]), text[start:end],
                                             quilbay_core.TextRange(start, end), quilbay_core.TextRange(start, end),
                                             "bench", confidence))
    return findings


def section_transform(settings: Settings) -> Table:
    table = Table("transformation (redact default)", ["input", "operation", "MB", "transformations", "median ms",
                                                      "MB/s", "of scan"])
    for name, label, config in CORPUS_RUNS:
        text = (settings.corpus / name).read_text(encoding="utf-8")
        size = len(text.encode("utf-8"))
        scan_seconds, _ = timed(settings, lambda: quilbay_core.scan(text, config))
        combined = {"transform": TRANSFORM_REDACT, **({"scan": config} if config else {})}
        seconds, result = timed(settings, lambda: quilbay_core.scan_and_transform(text, combined))
        table.rows.append([f"{name} ({label})", "scan_and_transform", f"{size / MB:.2f}",
                           str(len(result.transformations)), f"{seconds * 1e3:.1f}", mb_per_s(size, seconds),
                           f"{scan_seconds / seconds:.0%}"])

    # Explicit findings: validation, duplicate merge and overlap resolution dominate.
    text = "".join(chr(ord("a") + i % 26) for i in range(10 * MB))
    for count, confidences, label in ((100_000, False, "no confidences (sorted sweep)"),
                                      (5_000, True, "mixed confidences (repeated selection)")):
        findings = random_findings(text, count, seed=count, confidences=confidences)
        seconds, result = timed(settings, lambda: quilbay_core.transform(text, findings, TRANSFORM_REDACT))
        table.rows.append([f"10 MB text, {count:,} findings", f"transform, {label}", f"{10:.2f}",
                           str(len(result.transformations)), f"{seconds * 1e3:.1f}", mb_per_s(10 * MB, seconds), "-"])
    table.notes.append("of scan: scan time over scan_and_transform time for the same file and scan configuration")
    table.notes.append("random findings are 1..64 characters long, in random order; the mixed-confidence row is "
                       "small because that fallback is quadratic by design")
    return table


SECTIONS: list[tuple[str, Callable[[Settings], Table]]] = [
    ("corpus", section_corpus),
    ("profiles", section_profiles),
    ("small", section_small),
    ("near-miss", section_near_miss),
    ("structured", section_structured),
    ("transform", section_transform),
]


# --- driver ------------------------------------------------------------------------------------

def ensure_corpus(make_corpus: Path, seed: int, size_mb: float) -> Path:
    out = ROOT / "bench" / f"corpus-{seed}-{size_mb:g}"
    # The manifest is written last, so its presence marks a complete corpus.
    if not (out / "manifest.json").is_file():
        if not make_corpus.is_file():
            sys.exit(f"corpus generator not found: {make_corpus} (see --make-corpus)")
        subprocess.run([sys.executable, str(make_corpus), "--seed", str(seed), "--size-mb", f"{size_mb:g}",
                        "--out", str(out), "--quiet"], check=True)
    return out


def print_table(table: Table) -> None:
    widths = [max(len(row[i]) for row in [table.headers] + table.rows) for i in range(len(table.headers))]

    def line(cells: list[str]) -> str:
        # First column left-aligned (names), the rest right-aligned (figures).
        return "  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(cells, widths))).rstrip()

    print(table.title)
    print(line(table.headers))
    print("  ".join("-" * w for w in widths))
    for row in table.rows:
        print(line(row))
    for note in table.notes:
        print(f"  ({note})")
    print()


def corpus_arguments(description: str) -> argparse.ArgumentParser:
    """The options every benchmark script shares: corpus, repetitions and sections."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--quick", action="store_true", help="short run: 2 MB corpus, fewer repetitions")
    parser.add_argument("--seed", type=int, default=1, help="corpus seed (default 1)")
    parser.add_argument("--size-mb", type=float, help="corpus size in MB (default 8, or 2 with --quick)")
    parser.add_argument("--repeats", type=int, help="timed repetitions per figure (default 5, or 2 with --quick)")
    parser.add_argument("--make-corpus", type=Path, default=ROOT / ".." / "shared" / "bench" / "make_corpus.py",
                        help="path of make_corpus.py (default ../shared/bench/make_corpus.py from the project root)")
    return parser


def add_sections_argument(parser: argparse.ArgumentParser, sections: list) -> None:
    parser.add_argument("--sections", default=",".join(name for name, _ in sections),
                        help="comma-separated sections to run, of: " + ", ".join(name for name, _ in sections))


def chosen_sections(parser: argparse.ArgumentParser, args: argparse.Namespace, sections: list) -> list[str]:
    """The sections named by --sections, in the order given; unknown names end the run."""
    wanted = [name.strip() for name in args.sections.split(",") if name.strip()]
    known = dict(sections)
    unknown = [name for name in wanted if name not in known]
    if unknown:
        parser.error(f"unknown section(s): {', '.join(unknown)}")
    return wanted


def corpus_size_and_repeats(args: argparse.Namespace) -> tuple[float, int]:
    size_mb = args.size_mb if args.size_mb is not None else (2 if args.quick else 8)
    repeats = args.repeats if args.repeats is not None else (2 if args.quick else 5)
    return size_mb, repeats


def main() -> None:
    parser = corpus_arguments(__doc__.split("\n\n")[0])
    parser.add_argument("--max-seconds", type=float, default=60.0,
                        help="skip a near-miss size whose linear extrapolation would take longer (default 60)")
    parser.add_argument("--clock", choices=["wall", "cpu"], default="wall",
                        help="wall time, or this process's CPU time for a busy shared machine (default wall)")
    parser.add_argument("--profile", choices=["default", "extended"],
                        help="scan profile the corpus section adds to each configuration (default: none given)")
    add_sections_argument(parser, SECTIONS)
    args = parser.parse_args()
    wanted = chosen_sections(parser, args, SECTIONS)
    size_mb, repeats = corpus_size_and_repeats(args)
    settings = Settings(corpus=ensure_corpus(args.make_corpus.resolve(), args.seed, size_mb), repeats=repeats,
                        near_miss_sizes=(1 * MB, 4 * MB), max_seconds=args.max_seconds,
                        clock=time.process_time if args.clock == "cpu" else time.perf_counter, profile=args.profile)

    print(f"quilbay_core {Path(quilbay_core.__file__).name}, Python {platform.python_version()}, "
          f"{platform.machine()}")
    print(f"corpus seed {args.seed}, size {size_mb:g} MB ({settings.corpus.name}), "
          f"median of {repeats} runs, {args.clock} clock\n")
    for name, section in SECTIONS:
        if name in wanted:
            print_table(section(settings))


if __name__ == "__main__":
    main()
