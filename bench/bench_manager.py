#!/usr/bin/env python3
"""Cost of the asynchronous PrivacyManager, measured from Python against the module you built.

    PYTHONPATH=build-<name>/bindings/python python3 bench/bench_manager.py [--quick]

Sections: many requests waiting on a slow key provider at once; manager scan_and_transform calls
run side by side against the synchronous function in one thread; a tokenize-then-restore round
trip of logs.txt through an in-memory vault; and the per-request overhead of the manager on a short
text. Figures are medians over several timed repetitions after one untimed warm-up run; MB means
10^6 bytes of UTF-8. The corpus is found or generated exactly as bench_scan.py does it.
"""

from __future__ import annotations

import argparse
import asyncio
import concurrent.futures
import hashlib
import os
import platform
import statistics
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Awaitable, Callable, TypeVar

import quilbay_core
from bench_scan import (MB, ROOT, Table, add_sections_argument, chosen_sections, corpus_arguments,
                        corpus_size_and_repeats, ensure_corpus, mb_per_s, print_table)

T = TypeVar("T")
SCOPE = {"scope": "bench"}
REDACT = {"default": {"strategy": "redact"}}


@dataclass
class Settings:
    corpus: Path
    repeats: int
    requests: int  # concurrent requests of the slow-provider section
    provider_delay: float  # seconds the slow key provider sleeps before answering
    slices: int  # slices of logs.txt for the side-by-side section
    calls: int  # calls per figure of the overhead section


async def timed(settings: Settings, run: Callable[[], Awaitable[T]]) -> tuple[float, T]:
    """Median wall seconds of settings.repeats awaited runs, and the result of the untimed warm-up run."""
    result = await run()
    times = []
    for _ in range(settings.repeats):
        start = time.perf_counter()
        await run()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def timed_sync(settings: Settings, run: Callable[[], T]) -> tuple[float, T]:
    result = run()
    times = []
    for _ in range(settings.repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


class SleepingKeys:
    """Key provider that answers after a fixed delay, like a remote key service."""

    def __init__(self, delay: float):
        self.delay = delay

    async def resolve_key(self, key_ref, key_version):
        await asyncio.sleep(self.delay)
        return {"key": hashlib.sha256(key_ref.encode()).digest(), "resolved_version": "1"}


class MemoryVault:
    """Token vault in a dictionary; counts the time spent in its own code on the event loop."""

    def __init__(self):
        self.payloads: dict[tuple[str, str, str], bytes] = {}
        self.values: dict[tuple[str, bytes], str] = {}
        self.seconds = 0.0

    async def tokenize_batch(self, scope, items):
        start = time.perf_counter()
        answers = []
        for item in items:
            key = (scope, item["token_ref"], item["exact_value"])
            payload = self.payloads.get(key)
            if payload is None:
                payload = self.payloads[key] = str(len(self.payloads)).encode()
                self.values[(scope, payload)] = item["exact_value"]
            answers.append({"id": item["id"], "payload": payload, "resolved_version": "1"})
        self.seconds += time.perf_counter() - start
        return answers

    async def restore_batch(self, scope, items):
        start = time.perf_counter()
        answers = [{"id": item["id"], "value": self.values[(scope, item["payload"])]} for item in items]
        self.seconds += time.perf_counter() - start
        return answers


def logs(settings: Settings) -> str:
    return (settings.corpus / "logs.txt").read_text(encoding="utf-8")


def line_slices(text: str, count: int) -> list[str]:
    """`count` consecutive pieces of about equal line count. Only a finding that spans lines (a
    private key block) can be cut, and both roads see the same pieces."""
    lines = text.splitlines(keepends=True)
    return ["".join(lines[i * len(lines) // count:(i + 1) * len(lines) // count]) for i in range(count)]


# --- sections ----------------------------------------------------------------------------------

def section_slow_provider(settings: Settings) -> Table:
    table = Table(f"{settings.requests:,} concurrent transform requests (pseudonymize), "
                  f"key provider answers after {settings.provider_delay * 1e3:g} ms",
                  ["requests", "provider ms", "median wall ms", "wall / provider delay", "requests/s"])
    table.notes.append("each request resolves one key; 1.0 in the ratio column would mean no cost beyond the wait")
    text = "contact ann@example.com today"
    findings = quilbay_core.scan(text)
    config = {"default": {"strategy": "pseudonymize", "key_ref": "k"}}

    async def main() -> float:
        manager = quilbay_core.PrivacyManager(SleepingKeys(settings.provider_delay))

        async def run() -> list:
            return await asyncio.gather(*(manager.transform(text, findings, config)
                                          for _ in range(settings.requests)))

        seconds, results = await timed(settings, run)
        assert len(results) == settings.requests and results[0].text != text
        return seconds

    seconds = asyncio.run(main())
    table.rows.append([f"{settings.requests:,}", f"{settings.provider_delay * 1e3:g}", f"{seconds * 1e3:.1f}",
                       f"{seconds / settings.provider_delay:.2f}", f"{settings.requests / seconds:,.0f}"])
    return table


def section_side_by_side(settings: Settings) -> Table:
    text = logs(settings)
    pieces = line_slices(text, settings.slices)
    size = len(text.encode("utf-8"))
    config = {"transform": REDACT}
    table = Table(f"scan_and_transform (redact) of logs.txt in {settings.slices} slices",
                  ["road", "MB", "transformations", "median ms", "MB/s"])

    sync_seconds, sync_results = timed_sync(
        settings, lambda: [quilbay_core.scan_and_transform(piece, config) for piece in pieces])

    async def main():
        manager = quilbay_core.PrivacyManager()

        async def run() -> list:
            return await asyncio.gather(*(manager.scan_and_transform(piece, config) for piece in pieces))

        return await timed(settings, run)

    manager_seconds, manager_results = asyncio.run(main())
    assert [r.text for r in manager_results] == [r.text for r in sync_results]
    count = str(sum(len(r.transformations) for r in sync_results))
    table.rows.append(["synchronous, one thread", f"{size / MB:.2f}", count, f"{sync_seconds * 1e3:.1f}",
                       mb_per_s(size, sync_seconds)])
    table.rows.append([f"manager, {settings.slices} gathered", f"{size / MB:.2f}", count,
                       f"{manager_seconds * 1e3:.1f}", mb_per_s(size, manager_seconds)])
    table.notes.append(f"synchronous time / manager time: {sync_seconds / manager_seconds:.2f} "
                       f"on {os.cpu_count()} logical CPUs")
    return table


def section_round_trip(settings: Settings) -> Table:
    text = logs(settings)
    size = len(text.encode("utf-8"))
    config = {"transform": {"default": {"strategy": "tokenize", "token_ref": "vault"}}}
    table = Table("tokenize-then-restore round trip of logs.txt through an in-memory vault",
                  ["step", "MB in", "tokens", "median ms", "MB/s", "vault ms"])

    async def main():
        vault = MemoryVault()
        manager = quilbay_core.PrivacyManager(token_provider=vault)
        tokenized = await manager.scan_and_transform(text, config, SCOPE)  # fills the vault once

        async def tokenize():
            return await manager.scan_and_transform(text, config, SCOPE)

        async def restore():
            return await manager.restore(tokenized.text, SCOPE)

        async def round_trip():
            return await manager.restore((await tokenize()).text, SCOPE)

        rows = []
        for step, run, size_in in (("tokenize (scan_and_transform)", tokenize, size),
                                   ("restore", restore, len(tokenized.text.encode("utf-8"))),
                                   ("round trip", round_trip, size)):
            vault.seconds = 0.0
            seconds, result = await timed(settings, run)
            rows.append((step, size_in, seconds, vault.seconds / (settings.repeats + 1), result))
        return tokenized, rows

    tokenized, rows = asyncio.run(main())
    assert rows[-1][-1].text == text, "the round trip did not give back the original text"
    tokens = str(len(tokenized.transformations))
    for step, size_in, seconds, vault_seconds, _ in rows:
        table.rows.append([step, f"{size_in / MB:.2f}", tokens, f"{seconds * 1e3:.1f}", mb_per_s(size_in, seconds),
                           f"{vault_seconds * 1e3:.1f}"])
    # What any road spends before a token exists: the scan and one audit record per finding.
    redact = {"transform": {"default": {"strategy": "redact"}}}
    seconds, _ = timed_sync(settings, lambda: quilbay_core.scan_and_transform(text, redact))
    table.rows.append(["reference: synchronous redact", f"{size / MB:.2f}", tokens, f"{seconds * 1e3:.1f}",
                       mb_per_s(size, seconds), "-"])
    table.notes.append("MB/s of the round trip counts the original text once; vault ms is the mean time per run "
                       "spent in the vault's own Python code, included in the median")
    return table


def short_text() -> str:
    text = "Please forward the report to ann@example.com before Friday; thanks for all the help this week."
    text = text.ljust(100, ".")
    assert len(text.encode("utf-8")) == 100
    return text


def section_overhead(settings: Settings) -> Table:
    text = short_text()
    findings = quilbay_core.scan(text)
    n = settings.calls
    table = Table(f"per-request overhead: transform (redact) of a 100-byte text, {n:,} calls per figure",
                  ["road", "median ms", "us/call", "us/call over sync"])

    sync_seconds, _ = timed_sync(settings, lambda: [quilbay_core.transform(text, findings, REDACT) for _ in range(n)])

    async def main():
        manager = quilbay_core.PrivacyManager()
        loop = asyncio.get_running_loop()
        # The floor any thread hop pays on this machine: the same synchronous call handed to a
        # two-thread pool (the runtime's size) through the event loop's own executor road.
        executor = concurrent.futures.ThreadPoolExecutor(2)

        def in_executor():
            return loop.run_in_executor(executor, quilbay_core.transform, text, findings, REDACT)

        def on_manager():
            return manager.transform(text, findings, REDACT)

        def one_by_one(call):
            async def run():
                for _ in range(n):
                    await call()
            return run

        def gathered(call):
            async def run():
                return await asyncio.gather(*(call() for _ in range(n)))
            return run

        try:
            return [await timed(settings, road(call)) for call in (on_manager, in_executor)
                    for road in (one_by_one, gathered)]
        finally:
            executor.shutdown()

    figures = [seconds for seconds, _ in asyncio.run(main())]
    sync_us = sync_seconds / n * 1e6
    roads = ["synchronous transform", "manager, awaited one by one", f"manager, {n:,} gathered",
             "run_in_executor, awaited one by one", f"run_in_executor, {n:,} gathered"]
    for road, seconds in zip(roads, [sync_seconds, *figures]):
        us = seconds / n * 1e6
        table.rows.append([road, f"{seconds * 1e3:.1f}", f"{us:.2f}", "-" if road.startswith("sync") else
                           f"{us - sync_us:.2f}"])
    table.notes.append("one by one: each call's future is awaited before the next call, so every figure includes "
                       "a trip through the task runtime and back to the event loop")
    table.notes.append("run_in_executor: the synchronous transform on a two-thread pool through the event loop, "
                       "the same two thread hops without the manager")
    return table


SECTIONS: list[tuple[str, Callable[[Settings], Table]]] = [
    ("slow-provider", section_slow_provider),
    ("side-by-side", section_side_by_side),
    ("round-trip", section_round_trip),
    ("overhead", section_overhead),
]


def main() -> None:
    parser = corpus_arguments(__doc__.split("\n\n")[0])
    parser.add_argument("--requests", type=int, default=1000,
                        help="concurrent requests of the slow-provider section (default 1000)")
    parser.add_argument("--provider-delay-ms", type=float, default=50.0,
                        help="delay of the slow key provider in milliseconds (default 50)")
    parser.add_argument("--slices", type=int, default=64, help="slices of logs.txt in side-by-side (default 64)")
    parser.add_argument("--calls", type=int, help="calls per figure in overhead (default 2000, or 500 with --quick)")
    add_sections_argument(parser, SECTIONS)
    args = parser.parse_args()
    wanted = chosen_sections(parser, args, SECTIONS)
    size_mb, repeats = corpus_size_and_repeats(args)
    calls = args.calls if args.calls is not None else (500 if args.quick else 2000)
    settings = Settings(corpus=ensure_corpus(args.make_corpus.resolve(), args.seed, size_mb), repeats=repeats,
                        requests=args.requests, provider_delay=args.provider_delay_ms / 1e3, slices=args.slices,
                        calls=calls)

    print(f"quilbay_core {Path(quilbay_core.__file__).name}, Python {platform.python_version()}, "
          f"{platform.machine()}, {os.cpu_count()} logical CPUs")
    print(f"corpus seed {args.seed}, size {size_mb:g} MB ({settings.corpus.name}), "
          f"median of {repeats} runs, wall clock\n")
    for name, section in SECTIONS:
        if name in wanted:
            print_table(section(settings))


if __name__ == "__main__":
    main()
