#!/usr/bin/env python3
"""Throughput of the token vaults of the `quilbay` package, SQLite and PostgreSQL.

    python3 bench/bench_vault.py [--sizes 1,100,10000] [--stores sqlite,postgres] [--postgres-dsn DSN]

For each store and batch size: items per second of `tokenize_batch` with values the vault has not
seen (each item a new token), of `tokenize_batch` with values it already holds (each item answered
with its existing token) and of `restore_batch`, the batches awaited one after another from one
task. Each figure is the median of the timed repetitions after one untimed warm-up; a repetition
runs at least --min-items items (so small batches are timed over many round trips). Without
--postgres-dsn the script starts a throwaway PostgreSQL cluster of its own (the tests' helper), with
the server's default durability settings, and removes it at the end; the SQLite file lives in a
temporary directory.
"""

from __future__ import annotations

import argparse
import asyncio
import itertools
import platform
import statistics
import sys
import tempfile
import time
from pathlib import Path

from bench_scan import ROOT, Table, print_table

sys.path.insert(0, str(ROOT / "tests" / "providers"))
import pg_server  # noqa: E402  (the throwaway server of the tests)

from quilbay.vault import PostgresTokenVault, SQLiteTokenVault, TokenVault  # noqa: E402

KEY = bytes(range(32))
SCOPE = "bench"


class Values:
    """Distinct values, never repeated across calls, so every tokenize of them makes new tokens."""

    def __init__(self) -> None:
        self._counter = itertools.count()

    def batch(self, size: int) -> list[dict[str, str]]:
        return [{"id": str(n), "exact_value": f"customer-{next(self._counter):09d}@example.org", "token_ref": "crm"}
                for n in range(size)]


async def timed(repeats: int, run) -> float:
    """Median seconds of `repeats` runs after one untimed warm-up run."""
    await run()
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        await run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


async def measure(vault: TokenVault, size: int, min_items: int, repeats: int) -> list[str]:
    values = Values()
    rounds = max(1, min_items // size)
    items = rounds * size

    async def tokenize_new() -> None:
        for _ in range(rounds):
            await vault.tokenize_batch(SCOPE, values.batch(size))

    known = [values.batch(size) for _ in range(rounds)]
    answers = [await vault.tokenize_batch(SCOPE, batch) for batch in known]

    async def tokenize_known() -> None:
        for batch in known:
            await vault.tokenize_batch(SCOPE, batch)

    restore_batches = [[{"id": a["id"], "token_ref": "crm", "resolved_version": a["resolved_version"],
                         "payload": a["payload"]} for a in batch] for batch in answers]

    async def restore() -> None:
        for batch in restore_batches:
            await vault.restore_batch(SCOPE, batch)

    figures = [str(size), f"{items:,}"]
    for run in (tokenize_new, tokenize_known, restore):
        seconds = await timed(repeats, run)
        figures.append(f"{items / seconds:,.0f}")
    return figures


async def bench_store(name: str, make_vault, sizes: list[int], min_items: int, repeats: int) -> Table:
    table = Table(f"{name}: items per second, batches awaited one after another",
                  ["batch", "items/run", "tokenize new", "tokenize known", "restore"])
    vault = make_vault()
    try:
        for size in sizes:
            table.rows.append(await measure(vault, size, min_items, repeats))
    finally:
        await vault.close()
    return table


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="1,100,10000", help="batch sizes (default 1,100,10000)")
    parser.add_argument("--stores", default="sqlite,postgres", help="stores to measure (default sqlite,postgres)")
    parser.add_argument("--repeats", type=int, default=5, help="timed repetitions per figure (default 5)")
    parser.add_argument("--min-items", type=int, default=2000, help="least items per repetition (default 2000)")
    parser.add_argument("--postgres-dsn", help="measure this database instead of a throwaway cluster")
    args = parser.parse_args()
    sizes = [int(size) for size in args.sizes.split(",")]
    stores = [store.strip() for store in args.stores.split(",")]

    print(f"Python {platform.python_version()}, {platform.machine()}; median of {args.repeats} runs\n")
    with tempfile.TemporaryDirectory() as directory:
        if "sqlite" in stores:
            path = Path(directory) / "tokens.db"
            print_table(asyncio.run(bench_store("SQLite (WAL, synchronous=NORMAL)",
                                                lambda: SQLiteTokenVault(path, encryption_key=KEY),
                                                sizes, args.min_items, args.repeats)))
        if "postgres" in stores:
            server = None
            dsn = args.postgres_dsn
            if dsn is None:
                server = pg_server.start(settings=())
                dsn = server.dsn(server.create_database("bench"))
            try:
                title = "PostgreSQL" + (" (throwaway local cluster, default settings)" if server else "")
                print_table(asyncio.run(bench_store(title, lambda: PostgresTokenVault(dsn, encryption_key=KEY),
                                                    sizes, args.min_items, args.repeats)))
            finally:
                if server is not None:
                    server.stop()


if __name__ == "__main__":
    main()
