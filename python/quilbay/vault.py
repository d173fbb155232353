"""Token vaults for `quilbay_core.PrivacyManager`: `TokenVault` holds the vault logic (the lookup
index, encryption, expiry and the error codes) over a small `TokenStore` interface;
`SQLiteTokenVault` is that logic over an embedded SQLite file and `PostgresTokenVault` over a
PostgreSQL database that several processes or machines share (through `asyncpg`, installed with
the `postgres` extra).

A token's payload is a random 16-byte handle. The value itself is stored encrypted with AES-256-GCM
under a subkey of the caller's `encryption_key`, bound to its handle, scope and token_ref as
associated data, so a row moved to another handle, scope or token_ref no longer decrypts.

The same value under the same scope and token_ref gets the same token, so tokenized datasets still
join. Finding that token needs a deterministic index: an HMAC-SHA-256 of (scope, token_ref, value)
under a second subkey. The index never stores the value or a plain hash of it, but whoever holds
the vault's database and sees two tokens can tell whether they stand for equal values, exactly as
whoever sees the tokenized data can.
"""

from __future__ import annotations

import asyncio
import base64
import contextlib
import hashlib
import hmac
import json
import os
import queue
import secrets
import sqlite3
import struct
import threading
import time
import urllib.parse
from collections.abc import Callable, Iterable, Mapping, Sequence
from dataclasses import dataclass
from datetime import timedelta
from typing import Any, Protocol

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

__all__ = ["IssuedToken", "NewToken", "PostgresTokenStore", "PostgresTokenVault", "SQLiteTokenStore",
           "SQLiteTokenVault", "StoredToken", "TokenStore", "TokenVault", "TokenVaultError"]

HANDLE_SIZE = 16
_INLINE_ITEMS = 64
NONCE_SIZE = 12

_MESSAGES = {
    "token_not_found": "token was not found",
    "token_expired": "token has expired",
    "token_access_denied": "token access was denied",
    "token_provider_unavailable": "token store is unavailable",
    # Not one of the codes the manager distinguishes: it reports these as a generic vault failure.
    "token_undecryptable": "token could not be decrypted with the vault's key",
}


class TokenVaultError(Exception):
    """A vault failure; `code` is what `PrivacyManager` reads. The message never holds a value,
    a token or key material."""

    def __init__(self, code: str) -> None:
        super().__init__(_MESSAGES[code])
        self.code = code


@dataclass(frozen=True, slots=True)
class NewToken:
    """A token the vault would issue if no live token exists for `lookup` yet."""

    lookup: bytes
    handle: bytes
    scope: str
    token_ref: str
    key_version: str
    nonce: bytes
    ciphertext: bytes
    created_at: float
    expires_at: float | None


@dataclass(frozen=True, slots=True)
class IssuedToken:
    handle: bytes
    key_version: str


@dataclass(frozen=True, slots=True)
class StoredToken:
    handle: bytes
    scope: str
    token_ref: str
    key_version: str
    nonce: bytes
    ciphertext: bytes
    expires_at: float | None

    def __repr__(self) -> str:
        return f"StoredToken(scope={self.scope!r}, token_ref={self.token_ref!r}, key_version={self.key_version!r})"


class TokenStore(Protocol):
    """Where a `TokenVault` keeps its rows. Each method is one round trip to the store and raises
    `TokenVaultError("token_provider_unavailable")` when the store cannot be reached."""

    async def issue(self, tokens: Sequence[NewToken], now: float) -> dict[bytes, IssuedToken]:
        """Atomically: retires every token of these lookups that expired by `now` (it keeps its
        handle, so it still reports expiry, but no longer answers for its value), inserts each
        token whose lookup has no live token, and answers the live token of every lookup. Of
        concurrent callers with the same lookup, exactly one token wins."""
        ...

    async def fetch(self, handles: Sequence[bytes]) -> dict[bytes, StoredToken]:
        """The stored tokens among `handles`; unknown handles are left out."""
        ...

    async def close(self) -> None:
        ...


async def _off_loop(count: int, work: Callable[..., Any], *args: Any) -> Any:
    # Hashing, encrypting and converting a large batch take long enough to stall the event loop.
    if count > _INLINE_ITEMS:
        return await asyncio.to_thread(work, *args)
    return work(*args)


def _answers(items: Sequence[Mapping[str, Any]], candidates: Sequence[NewToken],
             issued: Mapping[bytes, IssuedToken]) -> list[dict[str, Any]]:
    answers = []
    for item, candidate in zip(items, candidates):
        token = issued[candidate.lookup]
        answers.append({"id": item["id"], "payload": token.handle, "resolved_version": token.key_version})
    return answers


def _distinct_payloads(items: Sequence[Mapping[str, Any]]) -> list[bytes]:
    return list({bytes(item["payload"]) for item in items})


def _framed(*parts: bytes) -> bytes:
    # Length prefixes keep ("ab", "c") and ("a", "bc") apart.
    return b"".join(struct.pack(">I", len(part)) + part for part in parts)


def _subkey(key: bytes, label: bytes) -> bytes:
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=b"quilbay vault " + label).derive(key)


def _seconds(ttl: float | timedelta | None) -> float | None:
    if ttl is None:
        return None
    seconds = ttl.total_seconds() if isinstance(ttl, timedelta) else float(ttl)
    if not seconds > 0:
        raise ValueError("ttl must be positive")
    return seconds


class TokenVault:
    """The token vault protocol of `PrivacyManager` over any `TokenStore`.

    `encryption_key` is 32 bytes the caller keeps elsewhere (a key management service, a keyring);
    losing it makes every stored value unreadable, and changing it makes equal values get new
    tokens. `key_version` is answered as each token's `resolved_version`. With `ttl` (seconds or a
    `timedelta`) tokens expire that long after they were issued; a value tokenized again after its
    token expired gets a new token. `clock` gives the current time in seconds since the epoch.
    """

    def __init__(self, store: TokenStore, *, encryption_key: bytes, key_version: str = "1",
                 ttl: float | timedelta | None = None, clock: Callable[[], float] = time.time) -> None:
        if not isinstance(encryption_key, (bytes, bytearray)) or len(encryption_key) != 32:
            raise ValueError("encryption_key must be exactly 32 bytes")
        if not isinstance(key_version, str) or not key_version.strip():
            raise ValueError("key_version must be a non-blank string")
        self._store = store
        self._aead = AESGCM(_subkey(bytes(encryption_key), b"encryption"))
        self._index_key = _subkey(bytes(encryption_key), b"lookup index")
        self._key_version = key_version
        self._ttl = _seconds(ttl)
        self._clock = clock

    def __repr__(self) -> str:
        return f"{type(self).__name__}(store={self._store!r}, key_version={self._key_version!r}, ttl={self._ttl!r})"

    @property
    def store(self) -> TokenStore:
        return self._store

    def _lookup(self, scope: str, token_ref: str, value: str) -> bytes:
        message = _framed(scope.encode(), token_ref.encode(), value.encode())
        return hmac.new(self._index_key, message, hashlib.sha256).digest()

    @staticmethod
    def _associated_data(handle: bytes, scope: str, token_ref: str) -> bytes:
        return _framed(handle, scope.encode(), token_ref.encode())

    def _prepare(self, scope: str, items: Sequence[Mapping[str, Any]], now: float) -> list[NewToken]:
        expires_at = None if self._ttl is None else now + self._ttl
        candidates = []
        for item in items:
            token_ref, value = item["token_ref"], item["exact_value"]
            # The payload is random, never derived from the value: a token says nothing about its
            # value to anyone without the vault.
            handle = secrets.token_bytes(HANDLE_SIZE)
            nonce = secrets.token_bytes(NONCE_SIZE)
            ciphertext = self._aead.encrypt(nonce, value.encode(), self._associated_data(handle, scope, token_ref))
            candidates.append(NewToken(self._lookup(scope, token_ref, value), handle, scope, token_ref,
                                       self._key_version, nonce, ciphertext, now, expires_at))
        return candidates

    def _open(self, scope: str, items: Sequence[Mapping[str, Any]], stored: Mapping[bytes, StoredToken],
              now: float) -> list[dict[str, Any]]:
        answers = []
        # The first refused item decides the batch's error. Scope is checked before expiry so that
        # another scope learns nothing about a token beyond its existence.
        for item in items:
            token = stored.get(bytes(item["payload"]))
            if token is None:
                raise TokenVaultError("token_not_found")
            if token.scope != scope or token.token_ref != item["token_ref"]:
                raise TokenVaultError("token_access_denied")
            if token.expires_at is not None and token.expires_at <= now:
                raise TokenVaultError("token_expired")
            if token.key_version != self._key_version:
                raise TokenVaultError("token_undecryptable")
            try:
                plain = self._aead.decrypt(token.nonce, token.ciphertext,
                                           self._associated_data(token.handle, token.scope, token.token_ref))
            except InvalidTag:
                raise TokenVaultError("token_undecryptable") from None
            answers.append({"id": item["id"], "value": plain.decode()})
        return answers

    async def tokenize_batch(self, scope: str, items: Iterable[Mapping[str, Any]]) -> list[dict[str, Any]]:
        items = list(items)
        if not items:
            return []
        now = self._clock()
        candidates = await _off_loop(len(items), self._prepare, scope, items, now)
        issued = await self._store.issue(candidates, now)
        answers: list[dict[str, Any]] = await _off_loop(len(items), _answers, items, candidates, issued)
        return answers

    async def restore_batch(self, scope: str, items: Iterable[Mapping[str, Any]]) -> list[dict[str, Any]]:
        items = list(items)
        if not items:
            return []
        handles: list[bytes] = await _off_loop(len(items), _distinct_payloads, items)
        stored = await self._store.fetch(handles)
        answers: list[dict[str, Any]] = await _off_loop(len(items), self._open, scope, items, stored,
                                                              self._clock())
        return answers

    async def close(self) -> None:
        await self._store.close()

    async def __aenter__(self) -> TokenVault:
        return self

    async def __aexit__(self, *exc_info: object) -> None:
        await self.close()


_SCHEMA = """
CREATE TABLE IF NOT EXISTS quilbay_tokens (
    handle      BLOB PRIMARY KEY,
    lookup      BLOB UNIQUE,          -- NULL once the token expired and its value was tokenized anew
    scope       TEXT NOT NULL,
    token_ref   TEXT NOT NULL,
    key_version TEXT NOT NULL,
    nonce       BLOB NOT NULL,
    ciphertext  BLOB NOT NULL,
    created_at  REAL NOT NULL,
    expires_at  REAL
) WITHOUT ROWID
"""

# Far below every SQLite build's limit on bound parameters.
_CHUNK = 500


def _chunks(seq: Sequence[Any]) -> Iterable[Sequence[Any]]:
    for start in range(0, len(seq), _CHUNK):
        yield seq[start:start + _CHUNK]


def _roll_back(connection: sqlite3.Connection) -> None:
    if connection.in_transaction:
        connection.execute("ROLLBACK")


class SQLiteTokenStore:
    """A `TokenStore` in one SQLite file, safe for many tasks and several processes at once.

    Work runs on threads (`asyncio.to_thread`) so the event loop never waits for the disk. The
    database is in WAL mode, so restores read while a tokenize writes; writers take the write lock
    when their transaction begins and wait up to `busy_timeout` seconds for another process.
    At most `max_connections` connections are open at a time.
    """

    def __init__(self, path: str | os.PathLike[str], *, busy_timeout: float = 30.0, max_connections: int = 4) -> None:
        self._path = os.fspath(path)
        self._busy_timeout = busy_timeout
        self._idle: queue.LifoQueue[sqlite3.Connection] = queue.LifoQueue()
        self._slots = threading.BoundedSemaphore(max_connections)
        self._lock = threading.Lock()
        self._closed = False
        self._schema_ready = False

    def __repr__(self) -> str:
        return f"SQLiteTokenStore({self._path!r})"

    def _use_wal(self, connection: sqlite3.Connection) -> None:
        # Switching a new file to WAL fails at once, without the busy handler, while another
        # process is doing the same; it is retried until the busy timeout.
        deadline = time.monotonic() + self._busy_timeout
        while True:
            try:
                if connection.execute("PRAGMA journal_mode").fetchone()[0] != "wal":
                    connection.execute("PRAGMA journal_mode=WAL")
                return
            except sqlite3.OperationalError as error:
                busy = getattr(error, "sqlite_errorname", "").startswith(("SQLITE_BUSY", "SQLITE_LOCKED"))
                if not (busy or "locked" in str(error)) or time.monotonic() >= deadline:
                    raise
                time.sleep(0.01)

    def _connect(self) -> sqlite3.Connection:
        connection = sqlite3.connect(self._path, timeout=self._busy_timeout, isolation_level=None,
                                     check_same_thread=False)
        try:
            self._use_wal(connection)
            connection.execute("PRAGMA synchronous=NORMAL")
            if not self._schema_ready:
                connection.execute(_SCHEMA)
                self._schema_ready = True
        except BaseException:
            connection.close()
            raise
        return connection

    def _run(self, work: Callable[[sqlite3.Connection], Any]) -> Any:
        if self._closed:
            raise TokenVaultError("token_provider_unavailable")
        self._slots.acquire()
        connection = None
        try:
            try:
                connection = self._idle.get_nowait()
            except queue.Empty:
                connection = self._connect()
            result = work(connection)
        except sqlite3.Error as error:
            if connection is not None:
                connection.close()
                connection = None
            raise TokenVaultError("token_provider_unavailable") from error
        finally:
            if connection is not None:
                with self._lock:
                    if self._closed:
                        connection.close()
                    else:
                        self._idle.put(connection)
            self._slots.release()
        return result

    def _issue(self, connection: sqlite3.Connection, tokens: Sequence[NewToken], now: float) -> dict[bytes, IssuedToken]:
        lookups = list({token.lookup for token in tokens})
        issued: dict[bytes, IssuedToken] = {}
        # IMMEDIATE takes the write lock up front: a reader upgrading to a writer could otherwise
        # fail with "database is locked" without waiting for the busy timeout.
        connection.execute("BEGIN IMMEDIATE")
        try:
            for chunk in _chunks(lookups):
                marks = ",".join("?" * len(chunk))
                connection.execute(f"UPDATE quilbay_tokens SET lookup = NULL WHERE lookup IN ({marks})"
                                   " AND expires_at IS NOT NULL AND expires_at <= ?", (*chunk, now))
            connection.executemany(
                "INSERT INTO quilbay_tokens (handle, lookup, scope, token_ref, key_version, nonce, ciphertext,"
                " created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (lookup) DO NOTHING",
                ((t.handle, t.lookup, t.scope, t.token_ref, t.key_version, t.nonce, t.ciphertext, t.created_at,
                  t.expires_at) for t in tokens))
            for chunk in _chunks(lookups):
                marks = ",".join("?" * len(chunk))
                for lookup, handle, key_version in connection.execute(
                        f"SELECT lookup, handle, key_version FROM quilbay_tokens WHERE lookup IN ({marks})", chunk):
                    issued[lookup] = IssuedToken(handle, key_version)
            connection.execute("COMMIT")
        except BaseException:
            _roll_back(connection)
            raise
        return issued

    def _fetch(self, connection: sqlite3.Connection, handles: Sequence[bytes]) -> dict[bytes, StoredToken]:
        found: dict[bytes, StoredToken] = {}
        # One read transaction, so that every chunk sees the same snapshot.
        connection.execute("BEGIN")
        try:
            for chunk in _chunks(handles):
                marks = ",".join("?" * len(chunk))
                for row in connection.execute(
                        "SELECT handle, scope, token_ref, key_version, nonce, ciphertext, expires_at"
                        f" FROM quilbay_tokens WHERE handle IN ({marks})", chunk):
                    found[row[0]] = StoredToken(*row)
        finally:
            _roll_back(connection)
        return found

    async def issue(self, tokens: Sequence[NewToken], now: float) -> dict[bytes, IssuedToken]:
        return await asyncio.to_thread(self._run, lambda connection: self._issue(connection, tokens, now))

    async def fetch(self, handles: Sequence[bytes]) -> dict[bytes, StoredToken]:
        return await asyncio.to_thread(self._run, lambda connection: self._fetch(connection, handles))

    def close_now(self) -> None:
        """Closes idle connections at once; connections in use close when their work ends. Every
        later call raises the unavailable code."""
        with self._lock:
            self._closed = True
            while True:
                try:
                    self._idle.get_nowait().close()
                except queue.Empty:
                    break

    async def close(self) -> None:
        self.close_now()


class SQLiteTokenVault(TokenVault):
    """A token vault in the SQLite file at `path`, created on first use: nothing to start.

    Keyword options are those of `TokenVault` (`encryption_key`, `key_version`, `ttl`, `clock`)
    and `SQLiteTokenStore` (`busy_timeout`, `max_connections`). Several processes may share one file.
    """

    def __init__(self, path: str | os.PathLike[str], *, encryption_key: bytes, key_version: str = "1",
                 ttl: float | timedelta | None = None, clock: Callable[[], float] = time.time,
                 busy_timeout: float = 30.0, max_connections: int = 4) -> None:
        super().__init__(SQLiteTokenStore(path, busy_timeout=busy_timeout, max_connections=max_connections),
                         encryption_key=encryption_key, key_version=key_version, ttl=ttl, clock=clock)

    def close_now(self) -> None:
        """The synchronous `close`, for code outside an event loop."""
        assert isinstance(self._store, SQLiteTokenStore)
        self._store.close_now()


# Two tables: a token row never changes once written, while the index row of a value moves to a new
# token when the old one expires (the old row keeps its handle, so it still reports expiry).
_PG_SCHEMA = """
CREATE TABLE IF NOT EXISTS quilbay_tokens (
    handle      bytea PRIMARY KEY,
    scope       text NOT NULL,
    token_ref   text NOT NULL,
    key_version text NOT NULL,
    nonce       bytea NOT NULL,
    ciphertext  bytea NOT NULL,
    created_at  double precision NOT NULL,
    expires_at  double precision
);
CREATE TABLE IF NOT EXISTS quilbay_token_index (
    lookup      bytea PRIMARY KEY,
    handle      bytea NOT NULL,       -- the live token of this (scope, token_ref, value)
    key_version text NOT NULL,
    expires_at  double precision
);
"""

# Concurrent CREATE TABLE IF NOT EXISTS of the same table can still fail on the catalog's unique
# index, so first-time set-up is serialised under a transaction-level advisory lock.
_PG_SCHEMA_LOCK = 0x71756962  # any constant shared by every process using the vault

# One statement, so one round trip, per batch. The candidates travel as one JSON text (binary
# fields in base64), built on a worker thread: the driver would encode array parameters element by
# element on the event loop, which for a batch of 10,000 stalls it for a noticeable time.
# The upsert always updates (keeping the old values while the indexed token lives) because only
# then does RETURNING answer for every lookup: a row skipped by DO NOTHING is not returned, and a
# SELECT in the same statement would not see a row a concurrent writer committed while this
# statement waited for it. Rows go in lookup order, so two batches sharing lookups lock them in
# the same order instead of deadlocking.
_PG_ISSUE = """
WITH candidate AS (
    SELECT decode(c->>0, 'base64') AS lookup, decode(c->>1, 'base64') AS handle, c->>2 AS scope,
           c->>3 AS token_ref, c->>4 AS key_version, decode(c->>5, 'base64') AS nonce,
           decode(c->>6, 'base64') AS ciphertext, (c->>7)::float8 AS created_at, (c->>8)::float8 AS expires_at
    FROM json_array_elements($1::json) AS c
), live AS (
    INSERT INTO quilbay_token_index AS i (lookup, handle, key_version, expires_at)
    SELECT lookup, handle, key_version, expires_at FROM candidate ORDER BY lookup
    ON CONFLICT (lookup) DO UPDATE SET
        handle = CASE WHEN i.expires_at <= $2 THEN excluded.handle ELSE i.handle END,
        key_version = CASE WHEN i.expires_at <= $2 THEN excluded.key_version ELSE i.key_version END,
        expires_at = CASE WHEN i.expires_at <= $2 THEN excluded.expires_at ELSE i.expires_at END
    RETURNING i.lookup, i.handle, i.key_version
), stored AS (
    INSERT INTO quilbay_tokens (handle, scope, token_ref, key_version, nonce, ciphertext, created_at, expires_at)
    SELECT c.handle, c.scope, c.token_ref, c.key_version, c.nonce, c.ciphertext, c.created_at, c.expires_at
    FROM candidate c JOIN live ON live.handle = c.handle
)
SELECT lookup, handle, key_version FROM live
"""

_PG_FETCH = """
SELECT handle, scope, token_ref, key_version, nonce, ciphertext, expires_at
FROM quilbay_tokens WHERE handle IN (SELECT decode(h, 'base64') FROM json_array_elements_text($1::json) AS h)
"""


def _b64(data: bytes) -> str:
    return base64.b64encode(data).decode("ascii")


def _issue_parameter(tokens: Sequence[NewToken]) -> str:
    # One candidate per lookup: the upsert may not touch a row twice in one statement.
    unique = {token.lookup: token for token in reversed(tokens)}.values()
    # repr-exact floats: json writes the shortest text that reads back as the same double.
    return json.dumps([[_b64(t.lookup), _b64(t.handle), t.scope, t.token_ref, t.key_version, _b64(t.nonce),
                        _b64(t.ciphertext), t.created_at, t.expires_at] for t in unique])


def _issued(rows: Sequence[Any]) -> dict[bytes, IssuedToken]:
    return {bytes(row[0]): IssuedToken(bytes(row[1]), row[2]) for row in rows}


def _stored(rows: Sequence[Any]) -> dict[bytes, StoredToken]:
    return {bytes(row[0]): StoredToken(bytes(row[0]), row[1], row[2], row[3], bytes(row[4]), bytes(row[5]), row[6])
            for row in rows}


# Lock order makes deadlocks between batches unlikely, not impossible (the server may pick another
# plan); a batch the server chose as the deadlock victim is simply run again.
_PG_DEADLOCK_RETRIES = 3


def _import_asyncpg() -> Any:
    try:
        import asyncpg  # type: ignore[import-not-found, import-untyped, unused-ignore]
    except ImportError:
        raise ImportError("the PostgreSQL token vault needs asyncpg: pip install 'quilbay_core[postgres]'") from None
    return asyncpg


def _dsn_for_display(dsn: str) -> str:
    # A DSN may carry a password in its user part or its query, and text that is no URI may carry
    # one anywhere: show the host, port and database of a URI, and nothing of anything else.
    try:
        parts = urllib.parse.urlsplit(dsn)
        if parts.scheme not in ("postgres", "postgresql"):
            return "<dsn>"
        host = parts.hostname or ""
        port = f":{parts.port}" if parts.port else ""
        return f"{parts.scheme}://{host}{port}{parts.path}"
    except (TypeError, ValueError):
        return "<dsn>"


class PostgresTokenStore:
    """A `TokenStore` in a PostgreSQL database, shared by any number of processes and machines.

    `dsn` is a `postgresql://` URI. The two tables are created on first use. Connections come from
    an asyncpg pool of at most `max_connections`, opened on first use in the running event loop; a
    store serves one event loop at a time (used from a new loop after its first loop closed, it
    opens a new pool there). A statement or connection attempt that takes longer than
    `command_timeout` or `connect_timeout` seconds, like an unreachable or refusing server, raises
    the unavailable code.
    """

    def __init__(self, dsn: str, *, max_connections: int = 10, command_timeout: float = 30.0,
                 connect_timeout: float = 10.0) -> None:
        if max_connections < 1:
            raise ValueError("max_connections must be at least 1")
        if _dsn_for_display(dsn) == "<dsn>":
            # The message leaves the text out: it may hold a password.
            raise ValueError("dsn must be a postgresql:// URI")
        self._asyncpg = _import_asyncpg()
        self._dsn = dsn
        self._max_connections = max_connections
        self._command_timeout = command_timeout
        self._connect_timeout = connect_timeout
        self._pool: Any = None
        self._pool_loop: asyncio.AbstractEventLoop | None = None
        self._opening: asyncio.Lock | None = None
        self._opening_loop: asyncio.AbstractEventLoop | None = None
        self._schema_ready = False
        self._closed = False

    def __repr__(self) -> str:
        return f"PostgresTokenStore({_dsn_for_display(self._dsn)!r})"

    async def _create_schema(self, connection: Any) -> None:
        async with connection.transaction():
            await connection.execute("SELECT pg_advisory_xact_lock($1)", _PG_SCHEMA_LOCK)
            await connection.execute(_PG_SCHEMA)

    async def _ready_pool(self) -> Any:
        loop = asyncio.get_running_loop()
        if self._pool is not None and self._pool_loop is loop:
            return self._pool
        if self._opening is None or self._opening_loop is not loop:
            self._opening, self._opening_loop = asyncio.Lock(), loop
        async with self._opening:
            if self._closed:
                raise TokenVaultError("token_provider_unavailable")
            if self._pool is not None and self._pool_loop is loop:
                return self._pool
            # A pool belongs to the loop it was opened in; one whose loop has gone cannot be closed
            # from here, and its connections end with their sockets.
            pool = await self._asyncpg.create_pool(
                self._dsn, min_size=0, max_size=self._max_connections, command_timeout=self._command_timeout,
                timeout=self._connect_timeout)
            try:
                if not self._schema_ready:
                    async with pool.acquire(timeout=self._connect_timeout) as connection:
                        await self._create_schema(connection)
                    self._schema_ready = True
            except BaseException:
                pool.terminate()
                raise
            self._pool, self._pool_loop = pool, loop
            return pool

    async def _run(self, work: Callable[[Any], Any]) -> Any:
        if self._closed:
            raise TokenVaultError("token_provider_unavailable")
        asyncpg = self._asyncpg
        try:
            pool = await self._ready_pool()
            for attempt in range(_PG_DEADLOCK_RETRIES):
                try:
                    async with pool.acquire(timeout=self._command_timeout) as connection:
                        return await work(connection)
                except asyncpg.DeadlockDetectedError:
                    if attempt == _PG_DEADLOCK_RETRIES - 1:
                        raise
        except (OSError, asyncio.TimeoutError, asyncpg.PostgresError, asyncpg.InterfaceError) as error:
            raise TokenVaultError("token_provider_unavailable") from error

    async def issue(self, tokens: Sequence[NewToken], now: float) -> dict[bytes, IssuedToken]:
        parameter = await _off_loop(len(tokens), _issue_parameter, tokens)
        rows = await self._run(lambda connection: connection.fetch(_PG_ISSUE, parameter, now))
        issued: dict[bytes, IssuedToken] = await _off_loop(len(rows), _issued, rows)
        return issued

    async def fetch(self, handles: Sequence[bytes]) -> dict[bytes, StoredToken]:
        parameter = await _off_loop(len(handles), lambda: json.dumps([_b64(handle) for handle in handles]))
        rows = await self._run(lambda connection: connection.fetch(_PG_FETCH, parameter))
        found: dict[bytes, StoredToken] = await _off_loop(len(rows), _stored, rows)
        return found

    async def close(self) -> None:
        """Closes the pool, waiting for the connections in use; every later call raises the
        unavailable code."""
        self._closed = True
        pool, self._pool = self._pool, None
        if pool is None:
            return
        try:
            running = asyncio.get_running_loop()
        except RuntimeError:
            running = None
        if running is self._pool_loop:
            await pool.close()
            return
        # The pool's own loop has gone: its connections cannot be closed politely any more.
        with contextlib.suppress(RuntimeError):
            pool.terminate()


class PostgresTokenVault(TokenVault):
    """A token vault in the PostgreSQL database named by `dsn` (a `postgresql://` URI), its tables
    created on first use. Several processes and machines may share one database.

    Keyword options are those of `TokenVault` (`encryption_key`, `key_version`, `ttl`, `clock`)
    and `PostgresTokenStore` (`max_connections`, `command_timeout`, `connect_timeout`).
    """

    def __init__(self, dsn: str, *, encryption_key: bytes, key_version: str = "1",
                 ttl: float | timedelta | None = None, clock: Callable[[], float] = time.time,
                 max_connections: int = 10, command_timeout: float = 30.0, connect_timeout: float = 10.0) -> None:
        super().__init__(PostgresTokenStore(dsn, max_connections=max_connections, command_timeout=command_timeout,
                                            connect_timeout=connect_timeout),
                         encryption_key=encryption_key, key_version=key_version, ttl=ttl, clock=clock)
