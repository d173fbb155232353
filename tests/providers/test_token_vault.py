"""The token vault behind a PrivacyManager, on SQLite and on PostgreSQL (the `backend` fixture):
tokens restore in their scope only, equal values share a token, values are encrypted at rest,
expiry, failures and concurrent writers."""

import asyncio
import base64
import gc
import json
import os
import socket
import sqlite3
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

import pg_server
import quilbay
import quilbay_core
from provider_cases import KEY, Clock, error_code, guide_example, run, run_example
from quilbay.vault import SQLiteTokenVault, TokenVault
TOKENIZE = {"transform": {"default": {"strategy": "tokenize", "token_ref": "crm"}}}
CARD, PHONE = "4111 1111 1111 1111", "415-555-2671"
TEXT = f"card {CARD}, callback {PHONE}, again {PHONE}"


def literal(token_ref, version, payload):
    """A token literal built independently of the module."""
    body = ".".join(base64.urlsafe_b64encode(part).rstrip(b"=").decode()
                    for part in (token_ref.encode(), version.encode(), payload))
    return f"QBTOKENv1({len(body)}):{body}"


def literals(text):
    return [word.rstrip(",") for word in text.split() if word.startswith("QBTOKENv1(")]


async def protect(vault, text=TEXT, scope="tenant-1", config=TOKENIZE):
    return (await quilbay_core.PrivacyManager(None, vault).scan_and_transform(text, config, {"scope": scope})).text


async def restore(vault, text, scope="tenant-1"):
    return (await quilbay_core.PrivacyManager(None, vault).restore(text, {"scope": scope})).text


def test_tokens_restore_join_and_survive_a_restart(backend):
    async def main():
        vault = backend.vault()
        protected = await protect(vault)
        card, phone, phone_again = literals(protected)
        assert phone == phone_again != card
        assert await restore(vault, protected) == TEXT
        # Same scope and token_ref: the same token, even from another instance; otherwise another.
        reopened = backend.vault()
        assert await protect(reopened) == protected
        assert await restore(reopened, protected) == TEXT
        assert literals(await protect(reopened, scope="tenant-2"))[1] != phone
        other_ref = {"transform": {"default": {"strategy": "tokenize", "token_ref": "hr"}}}
        assert literals(await protect(reopened, config=other_ref))[1] != phone
        await vault.close()
        await reopened.close()

    run(main())
    assert backend.rows() == 6
    at_rest = backend.at_rest()
    for value in (CARD, PHONE):
        assert value.encode() not in at_rest


@pytest.mark.parametrize("case, expected", [
    ("other scope", "token_access_denied"),
    ("other token_ref", "token_access_denied"),
    ("expired", "token_expired"),
    ("unknown token", "token_not_found"),
    ("other encryption key", "token_provider_error"),
    ("closed vault", "token_provider_unavailable"),
])
def test_restore_refusals(backend, case, expected):
    clock = Clock()

    async def main():
        vault = backend.vault(ttl=60, clock=clock)
        protected = await protect(vault)
        payload = base64.urlsafe_b64decode(literals(protected)[1].split(".")[-1] + "==")
        scope = "tenant-1"
        if case == "other scope":
            scope = "tenant-2"
        elif case == "other token_ref":
            protected = literal("hr", "1", payload)
        elif case == "expired":
            clock.now += 60
        elif case == "unknown token":
            protected = literal("crm", "1", os.urandom(16))
        elif case == "other encryption key":
            vault = backend.vault(bytes(32), clock=clock)
        elif case == "closed vault":
            await vault.close()
        return await error_code(quilbay_core.PrivacyManager(None, vault).restore(protected, {"scope": scope}))

    assert run(main()) == expected


def test_expired_value_gets_a_new_token(backend):
    clock = Clock()

    async def main():
        vault = backend.vault(ttl=60, clock=clock)
        first = await protect(vault, PHONE)
        clock.now += 59
        assert await protect(vault, PHONE) == first
        clock.now += 1
        second = await protect(vault, PHONE)
        assert second != first
        assert await restore(vault, second) == PHONE
        assert await error_code(quilbay_core.PrivacyManager(None, vault).restore(first, {"scope": "tenant-1"})) \
            == "token_expired"

    run(main())


async def outage_codes(vault):
    """The codes of a tokenize and of a restore through `vault`."""
    manager = quilbay_core.PrivacyManager(None, vault)
    return (await error_code(manager.scan_and_transform(TEXT, TOKENIZE, {"scope": "tenant-1"})),
            await error_code(manager.restore(literal("crm", "1", bytes(16)), {"scope": "tenant-1"})))


UNAVAILABLE = ("token_provider_unavailable",) * 2
# A writer's lock stops only tokenizing: restores read past it (WAL on SQLite, MVCC on PostgreSQL).
LOCKED = ("token_provider_unavailable", "token_not_found")


@pytest.mark.parametrize("case", ["a directory", "a missing directory", "not a database", "locked"])
def test_sqlite_store_outage(tmp_path, case):
    path = tmp_path / "tokens.db"
    if case == "a directory":
        path.mkdir()
    elif case == "a missing directory":
        path = tmp_path / "gone" / "tokens.db"
    elif case == "not a database":
        path.write_bytes(b"this is no database" * 100)
    elif case == "locked":
        run(SQLiteTokenVault(path, encryption_key=KEY).tokenize_batch(
            "tenant-1", [{"id": 1, "exact_value": "x", "token_ref": "crm"}]))
        holder = sqlite3.connect(path, isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")  # another process writing, for longer than the busy timeout

    vault = SQLiteTokenVault(path, encryption_key=KEY, busy_timeout=0.05)
    assert run(outage_codes(vault)) == (LOCKED if case == "locked" else UNAVAILABLE)


@pytest.mark.parametrize("case", ["nothing listening", "a missing database", "locked"])
def test_postgres_store_outage(postgres_server, case):
    import asyncpg

    from quilbay.vault import PostgresTokenVault

    dsn = postgres_server.dsn(postgres_server.create_database())
    if case == "nothing listening":
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            dsn = f"postgresql://qb@127.0.0.1:{probe.getsockname()[1]}/postgres"
    elif case == "a missing database":
        dsn = postgres_server.dsn("no_such_database")

    async def main():
        vault = PostgresTokenVault(dsn, encryption_key=KEY, command_timeout=0.5, connect_timeout=2)
        if case != "locked":
            return await outage_codes(vault)
        await vault.tokenize_batch("tenant-1", [{"id": 1, "exact_value": "x", "token_ref": "crm"}])
        holder = await asyncpg.connect(dsn)
        try:
            async with holder.transaction():
                # Another client writing, for longer than the command timeout.
                await holder.execute("LOCK TABLE quilbay_token_index IN EXCLUSIVE MODE")
                return await outage_codes(vault)
        finally:
            await holder.close()
            await vault.close()

    assert run(main()) == (LOCKED if case == "locked" else UNAVAILABLE)


def test_postgres_vault_recovers_when_the_server_drops_its_connections(postgres_server):
    from quilbay.vault import PostgresTokenVault

    database = postgres_server.create_database()

    async def main():
        vault = PostgresTokenVault(postgres_server.dsn(database), encryption_key=KEY)
        protected = await protect(vault)
        postgres_server.psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                             f" WHERE datname = '{database}' AND pid <> pg_backend_pid()")
        await asyncio.sleep(0.2)  # the pool learns of the closed connections
        assert await restore(vault, protected) == TEXT
        assert await protect(vault) == protected
        await vault.close()

    run(main())


class CountingStore:
    """Counts the round trips the vault makes to its store."""

    def __init__(self, store):
        self.store = store
        self.calls = []

    async def issue(self, tokens, now):
        self.calls.append(("issue", len(tokens)))
        return await self.store.issue(tokens, now)

    async def fetch(self, handles):
        self.calls.append(("fetch", len(handles)))
        return await self.store.fetch(handles)

    async def close(self):
        await self.store.close()


def test_one_store_round_trip_per_batch_without_stalling_the_loop(backend):
    store = CountingStore(backend.store())
    vault = TokenVault(store, encryption_key=KEY)
    values = [f"customer-{n % 14_000}" for n in range(20_000)]
    items = [{"id": n, "exact_value": value, "token_ref": "crm"} for n, value in enumerate(values)]

    async def main():
        assert await restore(vault, await protect(vault)) == TEXT
        assert store.calls == [("issue", 3), ("fetch", 2)]
        store.calls.clear()

        longest_stall = 0.0
        done = False

        async def ticker():
            # CPU time of the loop's thread between two ticks: work done on the loop counts, while
            # waiting for a busy machine's cores or for the GIL does not.
            nonlocal longest_stall
            while not done:
                before = time.thread_time()
                await asyncio.sleep(0.001)
                longest_stall = max(longest_stall, time.thread_time() - before)

        ticking = asyncio.create_task(ticker())
        await asyncio.sleep(0)
        answers = await vault.tokenize_batch("tenant-1", items)
        done = True
        await ticking
        tokenize_stall, longest_stall, done = longest_stall, 0.0, False
        restore_items = [{"id": a["id"], "token_ref": "crm", "resolved_version": a["resolved_version"],
                          "payload": a["payload"]} for a in answers]
        ticking = asyncio.create_task(ticker())
        await asyncio.sleep(0)
        restored = await vault.restore_batch("tenant-1", restore_items)
        done = True
        await ticking
        assert store.calls == [("issue", 20_000), ("fetch", 14_000)]
        assert len({a["payload"] for a in answers}) == 14_000
        assert sorted((r["id"], r["value"]) for r in restored) == list(enumerate(values))
        # The loop kept running while the batch was worked on (on the loop, the batch takes 0.2 s of CPU).
        assert max(tokenize_stall, longest_stall) < 0.1
        await vault.close()

    # A full collection walks every object of the process, so its pause grows with what earlier tests
    # left behind, and it lands on whichever thread allocates when it falls due, the loop's included.
    # The heap as it stands is set aside so that only this test's own objects are collected.
    gc.collect()
    gc.freeze()
    try:
        run(main())
    finally:
        gc.unfreeze()


def test_concurrent_requests_end_with_one_token(backend):
    # Overlapping batches in different orders: writers must neither duplicate a token nor deadlock.
    phones = [f"415-555-{n:04d}" for n in range(2671, 2676)]
    texts = [", ".join(phones[n % 5:] + phones[:n % 5]) for n in range(200)]

    async def main():
        vaults = [backend.vault() for _ in range(2)]
        managers = [quilbay_core.PrivacyManager(None, vault) for vault in vaults]
        results = await asyncio.gather(*(
            managers[n % 2].scan_and_transform(text, TOKENIZE, {"scope": "tenant-1"}) for n, text in enumerate(texts)))
        tokens = {}
        for text, result in zip(texts, results):
            for phone, token in zip(text.split(", "), result.text.split(", ")):
                tokens.setdefault(phone, set()).add(token)
        assert {phone: len(seen) for phone, seen in tokens.items()} == dict.fromkeys(phones, 1)
        assert await restore(vaults[1], results[3].text) == texts[3]
        for vault in vaults:
            await vault.close()

    run(main())
    assert backend.rows() == 5


WORKER = textwrap.dedent("""
    import asyncio, json, os, sys, time
    from quilbay.vault import PostgresTokenVault, SQLiteTokenVault

    async def main(kind, target, go, values):
        vault = (SQLiteTokenVault if kind == "sqlite" else PostgresTokenVault)(target, encryption_key=bytes(range(32)))
        while not os.path.exists(go):
            time.sleep(0.001)
        batches = [[{"id": value, "exact_value": value, "token_ref": "crm"} for value in values[i::20]]
                   for i in range(20)]
        answers = await asyncio.gather(*(vault.tokenize_batch("tenant-1", batch) for batch in batches))
        print(json.dumps({a["id"]: a["payload"].hex() for batch in answers for a in batch}))
        await vault.close()

    asyncio.run(main(*sys.argv[1:4], [f"value-{n}" for n in range(400)]))
""")


def test_two_processes_end_with_one_token(backend, tmp_path):
    go = tmp_path / "go"
    env = {**os.environ, "PYTHONPATH": str(Path(quilbay.__file__).parent.parent)}
    workers = [subprocess.Popen([sys.executable, "-c", WORKER, backend.name, backend.target, str(go)],
                                stdout=subprocess.PIPE, env=env, text=True) for _ in range(2)]
    time.sleep(0.5)  # both processes waiting at the start line
    go.touch()
    outputs = [json.loads(worker.communicate(timeout=60)[0]) for worker in workers]
    assert [worker.returncode for worker in workers] == [0, 0]
    assert outputs[0] == outputs[1]
    assert len(outputs[0]) == 400
    assert backend.rows() == 400

    async def main():
        vault = backend.vault()
        text = " ".join(literal("crm", "1", bytes.fromhex(payload)) for payload in outputs[0].values())
        assert await restore(vault, text) == " ".join(outputs[0])
        await vault.close()

    run(main())


def test_repr_and_errors_hold_no_secrets(backend):
    async def main():
        vault = backend.vault()
        answers = await vault.tokenize_batch("tenant-1", [{"id": 1, "exact_value": PHONE, "token_ref": "crm"}])
        payload = answers[0]["payload"]
        with pytest.raises(Exception) as refused:
            await vault.restore_batch("tenant-2", [{"id": 1, "token_ref": "crm", "resolved_version": "1",
                                                    "payload": payload}])
        await vault.close()
        return [repr(vault), str(refused.value), repr(refused.value)], payload

    shown, payload = run(main())
    for text in shown:
        for secret in (KEY.hex(), repr(KEY), PHONE, payload.hex(), repr(payload), pg_server.PASSWORD):
            assert secret not in text


@pytest.mark.parametrize("dsn", ["host=127.0.0.1 user=qb password=SECRET-PW", "mysql://qb:SECRET-PW@127.0.0.1/vault"])
def test_a_dsn_other_than_a_postgresql_uri_is_refused_unseen(dsn):
    from quilbay.vault import PostgresTokenVault

    with pytest.raises(ValueError) as refused:
        PostgresTokenVault(dsn, encryption_key=KEY)
    assert "SECRET-PW" not in str(refused.value)


def test_the_guide_example_runs_on_a_shared_database(postgres_server, monkeypatch):
    code, shown = guide_example("vault-and-keys.md", "PostgresTokenVault(os.environ")
    monkeypatch.setenv("VAULT_DSN", postgres_server.dsn(postgres_server.create_database()))
    monkeypatch.setenv("VAULT_KEY", base64.b64encode(KEY).decode())
    assert run_example(code) == shown
