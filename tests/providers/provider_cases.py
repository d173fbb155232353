"""Helpers for the tests of the `quilbay` key providers and token vault, which run end to end
through `quilbay_core.PrivacyManager`."""

import asyncio
import contextlib
import io
import os
from pathlib import Path

import pytest

import quilbay_core

TIMEOUT = 60  # seconds; a hang fails the test instead of blocking the run


def run(coro):
    return asyncio.run(asyncio.wait_for(coro, TIMEOUT))


async def error_code(awaitable):
    """The code of the manager error the awaitable raises."""
    try:
        await awaitable
    except quilbay_core.QuilBayKeyProviderError as error:
        return error.code
    raise AssertionError("no error raised")


def unavailable(reason):
    """A missing service fails CI (CI=true), where it must be present, and skips elsewhere."""
    if os.environ.get("CI") == "true":
        pytest.fail(reason, pytrace=False)
    pytest.skip(reason)


class Clock:
    """A settable clock for expiry."""

    def __init__(self):
        self.now = 1_700_000_000.0

    def __call__(self):
        return self.now


KEY = bytes(range(32))


class SQLiteBackend:
    """A vault store in a temporary SQLite file."""

    name = "sqlite"

    def __init__(self, path):
        self.target = str(path)

    def store(self, **options):
        from quilbay.vault import SQLiteTokenStore
        return SQLiteTokenStore(self.target, **options)

    def vault(self, key=KEY, **options):
        from quilbay.vault import SQLiteTokenVault
        return SQLiteTokenVault(self.target, encryption_key=key, **options)

    def rows(self):
        import sqlite3
        with sqlite3.connect(self.target) as connection:
            return connection.execute("SELECT count(*) FROM quilbay_tokens").fetchone()[0]

    def at_rest(self):
        """Every byte the store keeps on disk."""
        import pathlib
        return b"".join(path.read_bytes() for path in pathlib.Path(self.target).parent.iterdir() if path.is_file())


class PostgresBackend:
    """A vault store in a database of its own on the session's throwaway PostgreSQL server."""

    name = "postgres"

    def __init__(self, server):
        self.server = server
        self.database = server.create_database()
        self.target = server.dsn(self.database)

    def store(self, **options):
        from quilbay.vault import PostgresTokenStore
        return PostgresTokenStore(self.target, **options)

    def vault(self, key=KEY, **options):
        from quilbay.vault import PostgresTokenVault
        return PostgresTokenVault(self.target, encryption_key=key, **options)

    def rows(self):
        return int(self.server.psql("SELECT count(*) FROM quilbay_tokens", self.database))

    def at_rest(self):
        return b"".join(path.read_bytes() for path in self.server.data_files())


GUIDES = Path(__file__).resolve().parents[2] / "docs" / "guides"


def guide_example(guide, needle):
    """The Python block of a docs/guides page that contains `needle`, with the output shown under it.
    The documentation run skips the examples that need a database; the tests run them instead."""
    from pytest_codeblocks import extract_from_file

    [block] = [block for block in extract_from_file(GUIDES / guide)
               if block.syntax == "python" and needle in block.code]
    return block.code, block.expected_output


def run_example(code):
    """What the example prints, run as the documentation run does it."""
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(code, {"__MODULE__": "__main__"})
    return printed.getvalue()
