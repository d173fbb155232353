#!/usr/bin/env python3
"""Soak run of the module you built: does memory stay flat over a long, mixed workload, and does
the PrivacyManager finish every request under hostile providers?

    PYTHONPATH=build-<name>/bindings/python python3 bench/soak.py [--quick]

Phase 1 makes one million calls (50,000 with --quick) drawn at random from a fixed mix: scans with
and without configurations, transform and scan_and_transform, the four structured functions, record
construction, and the error paths (bad configurations, invalid findings, a provider-only strategy
without a provider, undecodable text, refused documents, wrong argument types). Resident memory is
read every 5% of the calls, after a garbage collection and malloc_trim, so that what is measured is
live memory rather than what the allocators keep cached.

Phase 2 runs six rounds of 10,000 concurrent PrivacyManager requests (four of 1,000 with --quick),
the first two a warm-up: pseudonyms, tokens, restores and structured pseudonyms, against a key
provider and a vault that wait a random time and fail at random (classified and unclassified
exceptions), while a random 15% of the requests is cancelled at a random moment. Every future must be done (a result, a provider error or
cancelled) within the overall timeout; resident memory after the last round must match the end
of warm-up.

Keys: the provider hands each key over as a fresh bytearray that begins with a 16-byte marker, and
wipes its own bytearray once the round is over. The module copies the bytes into the engine's key
buffers and never writes to the provider's objects, so after the wipe no copy of the marker may be
left anywhere in the process's readable memory: the engine zeroes its buffers before freeing them,
and nothing else may have copied the key. The marker is searched before the provider's wipe too,
so a search that cannot find keys fails instead of passing.

Exits 1 when memory grows beyond the tolerance after warm-up, a request hangs or ends in an
unexpected way, or a key survives; prints the figures either way.
"""

from __future__ import annotations

import argparse
import asyncio
import ctypes
import gc
import hashlib
import os
import random
import sys
import time
from dataclasses import dataclass, field

import quilbay_core as q

MIB = 1 << 20
PAGE = os.sysconf("SC_PAGE_SIZE")
_LIBC = ctypes.CDLL("libc.so.6")

# Growth allowed between the end of warm-up and any later checkpoint. After a collection and
# malloc_trim the readings of a sound build do not move at all (0.0 MiB over a full run), so the
# tolerance only has to absorb an allocator's bad day. The mix has 21 operations, each run about
# 43,000 times after warm-up in a full run: a leaked copy of one of its texts (1 KB and more)
# grows by 40 MB and more, and even 50 bytes leaked by one operation exceed 2 MiB. The quick run
# catches only leaks of about a kilobyte per call.
PHASE1_TOLERANCE = 2 * MIB
# The manager's first rounds fill the event loop's and the runtime's pools, the vault and the
# tokenized texts; from the third round on the readings stay within a MiB. A leaked request (its
# texts, findings, bridge and future) is well over 200 bytes, which over the 40,000 requests of the
# four rounds after warm-up in a full run is beyond 8 MiB.
PHASE2_TOLERANCE = 8 * MIB
PHASE2_WARMUP = 2  # rounds


def resident() -> int:
    """Resident memory in bytes, after returning what the allocators cache to the system."""
    gc.collect()
    _LIBC.malloc_trim(0)
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


def mib(n: int) -> str:
    return f"{n / MIB:.1f} MiB"


# ---- phase 1: the synchronous mix ----

def make_text(rng: random.Random) -> str:
    pieces = [
        "mail ann.lee@example.org or call 415-555-2671",
        "IBAN DE89 3704 0044 0532 0130 00, Steuer-ID 65 929 970 489",
        "Authorization: Bearer 8f14e45fceea167a5a36dedd4bea2543",
        "card 4111 1111 1111 1111 exp 12/29",
        "Zoë Ångström wrote from 192.168.10.21 about ticket 7",
        "token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
        "postgres://admin:s3cr3t-pass@db.internal:5432/app",
        "plain words with nothing to find in them at all, and some digits 12 345",
    ]
    return " | ".join(rng.choice(pieces) for _ in range(rng.randint(8, 24)))


def make_document(rng: random.Random) -> dict:
    return {
        "customer": {"first_name": "Ada", "lastName": "Lovelace", "email": f"ada{rng.randint(0, 99)}@example.org"},
        "notes": [make_text(rng) for _ in range(rng.randint(1, 4))],
        "headers": {"Authorization": "Bearer 8f14e45fceea167a5a36dedd4bea2543"},
        "total": 42.5,
        "items": [{"sku": i, "note": "call 415-555-2671"} for i in range(rng.randint(0, 5))],
    }


REDACT = {"default": {"strategy": "redact"}}
MASK = {"default": {"strategy": "mask", "reveal": {"direction": "last", "count": 4}},
        "overrides": {"EMAIL": {"strategy": "remove"}}}
PSEUDONYMIZE = {"default": {"strategy": "pseudonymize", "key_ref": "k"}}


def build_mix(rng: random.Random):
    """The operations of phase 1 as (name, callable); inputs are built once, outside the timing."""
    texts = [make_text(rng) for _ in range(16)]
    docs = [make_document(rng) for _ in range(8)]
    found = [(t, q.scan(t)) for t in texts]
    structured = [(d, q.scan_structured(d).findings) for d in docs]
    bad_finding = q.Finding("EMAIL", "x", q.TextRange(0, 1), q.TextRange(0, 1), "soak", confidence=1.5)

    def pick(seq):
        return seq[rng.randrange(len(seq))]

    ops = [
        ("scan", lambda: q.scan(pick(texts))),
        ("scan-config", lambda: q.scan(pick(texts), {"locale": "de", "entities": ["DE_IBAN", "EMAIL", "PHONE"]})),
        ("transform", lambda: q.transform(*pick(found), REDACT)),
        ("transform-mask", lambda: q.transform(*pick(found), MASK)),
        ("scan-and-transform", lambda: q.scan_and_transform(pick(texts), {"transform": MASK})),
        ("discover", lambda: q.discover_fields(pick(docs))),
        ("scan-structured", lambda: q.scan_structured(pick(docs), {"mappings": {"/customer/email": "PERSON"}})),
        ("transform-structured", lambda: q.transform_structured(*pick(structured), REDACT)),
        ("scan-and-transform-structured",
         lambda: q.scan_and_transform_structured(pick(docs), {"scan": {"locale": "de"}, "transform": MASK})),
        ("records", lambda: repr(q.Finding("EMAIL", "a@b.co", q.TextRange(0, 6), q.TextRange(0, 6), "soak", 0.5, "1"))),
        ("capabilities", q.capabilities),
        # Error paths: each raises, and the exception with its traceback is dropped.
        ("bad-config", lambda: q.scan(pick(texts), {"entities": ["EMAIL"], "bogus": [1, 2]})),
        ("bad-config-value", lambda: q.scan(pick(texts), {"x": [1, float("nan")]})),
        ("bad-finding", lambda: q.transform(pick(texts), [bad_finding], REDACT)),
        ("provider-required", lambda: q.transform(*pick(found), PSEUDONYMIZE)),
        ("surrogate", lambda: q.scan(pick(texts) + "\ud800")),
        ("bad-document", lambda: q.scan_structured({"a": [1, float("nan")], "b": pick(texts)})),
        ("bad-document-shape", lambda: q.scan_structured({"a": (1, 2)})),
        ("deep-document", lambda: q.discover_fields(nest(130))),
        ("bad-options", lambda: q.scan_and_transform_structured(pick(docs), ({"transform": REDACT},))),
        ("wrong-type", lambda: q.transform(pick(texts), "not findings", REDACT)),
    ]
    return ops


def nest(depth: int):
    doc: list = ["x"]
    for _ in range(depth - 1):
        doc = [doc]
    return doc


EXPECTED_ERRORS = (q.QuilBayConfigurationError, q.QuilBayFindingError, q.QuilBayKeyProviderError,
                   UnicodeEncodeError, TypeError)


def phase1(calls: int, rng: random.Random) -> bool:
    ops = build_mix(rng)
    checkpoints = 20
    step = max(1, calls // checkpoints)
    warmup = 2  # checkpoints: the first 10% of the calls fill caches, interned strings and pools
    unexpected: dict[str, str] = {}
    readings = [resident()]
    start = time.perf_counter()
    for i in range(1, calls + 1):
        name, op = ops[rng.randrange(len(ops))]
        try:
            op()
        except EXPECTED_ERRORS:
            pass
        except Exception as exc:  # noqa: BLE001 - the soak reports every other failure below
            unexpected.setdefault(name, f"{type(exc).__name__}: {exc}")
        if i % step == 0:
            readings.append(resident())
    elapsed = time.perf_counter() - start
    base = readings[warmup]
    growth = max(readings[warmup:]) - base
    print(f"phase 1: {calls:,} calls in {elapsed:.1f} s; resident {mib(readings[0])} at start, "
          f"{mib(base)} after warm-up, {mib(readings[-1])} at the end (growth {mib(growth)}, "
          f"tolerance {mib(PHASE1_TOLERANCE)})")
    print("  checkpoints (MiB): " + " ".join(f"{r / MIB:.1f}" for r in readings))
    ok = growth <= PHASE1_TOLERANCE and not unexpected
    for name, what in unexpected.items():
        print(f"  unexpected failure in {name}: {what}")
    if growth > PHASE1_TOLERANCE:
        print("  FAIL: memory grew after warm-up")
    return ok


# ---- phase 2: the manager under hostile providers ----

class Unclassified(Exception):
    pass


class Classified(Exception):
    def __init__(self, code):
        super().__init__("provider internals that must not reach the caller")
        self.code = code


@dataclass
class Hostility:
    rng: random.Random
    max_delay: float = 0.02
    failure_rate: float = 0.1

    async def pause(self):
        if self.rng.random() < 0.8:
            await asyncio.sleep(self.rng.random() * self.max_delay)

    def maybe_fail(self, codes):
        if self.rng.random() < self.failure_rate:
            raise Classified(self.rng.choice(codes)) if self.rng.random() < 0.5 else Unclassified()


# The key marker is kept XOR-masked so that the only places its plain bytes exist are the keys
# themselves (and whatever copies the module makes of them).
_MASK = 0xA5
_MARKER_MASKED = os.urandom(16)


@dataclass
class KeyProvider:
    hostility: Hostility
    handed_out: list[bytearray] = field(default_factory=list)

    async def resolve_key(self, key_ref, key_version):
        await self.hostility.pause()
        self.hostility.maybe_fail(["key_not_found", "key_access_denied", "key_provider_unavailable"])
        key = bytearray(32)
        for i, b in enumerate(_MARKER_MASKED):
            key[i] = b ^ _MASK
        key[16:] = os.urandom(16)
        self.handed_out.append(key)
        return {"key": key, "resolved_version": key_version or "1"}

    def wipe(self):
        for key in self.handed_out:
            key[:] = bytes(len(key))
        self.handed_out.clear()


@dataclass
class Vault:
    hostility: Hostility
    values: dict = field(default_factory=dict)

    async def tokenize_batch(self, scope, items):
        await self.hostility.pause()
        self.hostility.maybe_fail(["token_provider_unavailable", "token_access_denied"])
        # One payload per value, so the vault itself stays the same size across rounds.
        out = []
        for item in items:
            payload = hashlib.sha256(f"{scope}|{item['exact_value']}".encode()).digest()[:12]
            self.values[(scope, payload)] = item["exact_value"]
            out.append({"id": item["id"], "payload": payload, "resolved_version": "1"})
        return out

    async def restore_batch(self, scope, items):
        await self.hostility.pause()
        self.hostility.maybe_fail(["token_not_found", "token_expired"])
        return [{"id": item["id"], "value": self.values.get((scope, item["payload"]), "gone")} for item in items]


def key_marker_copies() -> int:
    """Occurrences of the key marker in the process's readable memory."""
    head = bytes(b ^ _MASK for b in _MARKER_MASKED[:8])
    tail = bytes(b ^ _MASK for b in _MARKER_MASKED[8:])
    # head and tail live in separate objects, so the full marker is never contiguous here; the
    # one buffer every region is read into is reused, so reading adds no copies of its own.
    buffer = bytearray(16 * MIB)
    view = memoryview(buffer)
    found = 0
    with open("/proc/self/maps") as maps, open("/proc/self/mem", "rb", buffering=0) as mem:
        regions = [line.split() for line in maps]
        for region in regions:
            if "r" not in region[1] or (len(region) > 5 and region[5] in ("[vvar]", "[vsyscall]")):
                continue
            lo, hi = (int(x, 16) for x in region[0].split("-"))
            for at in range(lo, hi, len(buffer) - 15):
                n = min(len(buffer), hi - at)
                try:
                    mem.seek(at)
                    got = mem.readinto(view[:n])
                except OSError:
                    break
                pos = buffer.find(head, 0, got)
                while pos != -1:
                    if buffer[pos + 8:pos + 16] == tail:
                        found += 1
                    pos = buffer.find(head, pos + 1, got)
    buffer[:] = bytes(len(buffer))
    return found


TEXT = "mail ann.lee@example.org, bob@example.net or call 415-555-2671; IBAN DE89 3704 0044 0532 0130 00"
DOC = {"customer": {"first_name": "Ada", "email": "ada@example.org"}, "notes": ["call 415-555-2671"]}
TOKENIZE = {"default": {"strategy": "tokenize", "token_ref": "vault-a"}}
SCOPE = {"scope": "tenant-1"}
REQUEST_ERRORS = (q.QuilBayKeyProviderError,)


async def manager_round(manager, keys: KeyProvider, rng: random.Random, requests: int, timeout: float,
                        tokenized: list[str]) -> dict[str, int]:
    def request():
        kind = rng.randrange(4)
        if kind == 0:
            key_ref = f"k{rng.randrange(8)}"
            return manager.scan_and_transform(TEXT, {"transform": {"default": {"strategy": "pseudonymize",
                                                                                "key_ref": key_ref}}})
        if kind == 1:
            return manager.scan_and_transform(TEXT, {"transform": TOKENIZE}, SCOPE)
        if kind == 2 and tokenized:
            return manager.restore(rng.choice(tokenized), SCOPE)
        return manager.scan_and_transform_structured(
            DOC, {"transform": {"default": {"strategy": "pseudonymize", "key_ref": "ks"},
                                "overrides": {"PHONE": {"strategy": "tokenize", "token_ref": "vault-b"}}}}, SCOPE)

    futures = [request() for _ in range(requests)]
    loop = asyncio.get_running_loop()
    for f in futures:
        if rng.random() < 0.15:
            loop.call_later(rng.random() * 0.03, f.cancel)
    done, pending = await asyncio.wait(futures, timeout=timeout)
    tally = {"result": 0, "provider error": 0, "cancelled": 0, "unexpected": 0, "pending": len(pending)}
    for f in pending:
        f.cancel()
    for f in done:
        if f.cancelled():
            tally["cancelled"] += 1
        elif f.exception() is None:
            tally["result"] += 1
            result = f.result()
            if isinstance(result, q.TransformResult) and "QBTOKEN" in result.text and len(tokenized) < 64:
                tokenized.append(result.text)
        elif isinstance(f.exception(), REQUEST_ERRORS):
            tally["provider error"] += 1
        else:
            tally["unexpected"] += 1
            print(f"  unexpected: {type(f.exception()).__name__}: {f.exception()}")
    return tally


async def phase2_main(requests: int, rounds: int, timeout: float, rng: random.Random) -> bool:
    keys = KeyProvider(Hostility(rng))
    vault = Vault(Hostility(rng))
    manager = q.PrivacyManager(keys, vault)
    tokenized: list[str] = []
    ok = True
    readings = []
    start = time.perf_counter()
    for r in range(rounds):
        t0 = time.perf_counter()
        tally = await manager_round(manager, keys, rng, requests, timeout, tokenized)
        # Cancelled requests may still be unwinding on the workers; give them a moment.
        await asyncio.sleep(0.2)
        seen = key_marker_copies() if r == 0 else None
        keys.wipe()
        left = 0
        for _ in range(20):
            left = key_marker_copies()
            if left == 0:
                break
            await asyncio.sleep(0.1)
        readings.append(resident())
        print(f"  round {r + 1}: {requests:,} requests in {time.perf_counter() - t0:.1f} s: "
              + ", ".join(f"{v:,} {k}" for k, v in tally.items())
              + (f"; keys found before the provider's wipe: {seen}" if seen is not None else "")
              + f"; key copies left: {left}; resident {mib(readings[-1])}")
        if tally["pending"] or tally["unexpected"] or left:
            ok = False
        if seen == 0:
            print("  FAIL: the key search found no live key, so it proves nothing")
            ok = False
    base = readings[min(PHASE2_WARMUP, rounds) - 1]
    growth = max(readings[PHASE2_WARMUP - 1:], default=base) - base
    print(f"phase 2: {rounds} rounds in {time.perf_counter() - start:.1f} s; resident {mib(readings[0])} "
          f"after the first round, {mib(base)} after warm-up, {mib(readings[-1])} after the last (growth {mib(growth)}, "
          f"tolerance {mib(PHASE2_TOLERANCE)})")
    if growth > PHASE2_TOLERANCE:
        print("  FAIL: memory grew across rounds")
        ok = False
    del manager
    return ok


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="50,000 calls and rounds of 1,000 requests")
    parser.add_argument("--calls", type=int, help="phase 1 calls (1,000,000; 50,000 with --quick)")
    parser.add_argument("--requests", type=int, help="concurrent requests per round (10,000; 1,000 with --quick)")
    parser.add_argument("--rounds", type=int, help="manager rounds, the first two being the warm-up (6; 4 with --quick)")
    parser.add_argument("--timeout", type=float, default=120, help="seconds a round may take before it counts as hung")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    calls = args.calls or (50_000 if args.quick else 1_000_000)
    requests = args.requests or (1_000 if args.quick else 10_000)
    rounds = max(args.rounds or (4 if args.quick else 6), PHASE2_WARMUP + 1)
    rng = random.Random(args.seed)
    start = time.perf_counter()
    print(f"soak of {q.__file__} (seed {args.seed})")
    ok = phase1(calls, rng)
    ok = asyncio.run(phase2_main(requests, rounds, args.timeout, rng)) and ok
    print(f"{'passed' if ok else 'FAILED'} in {time.perf_counter() - start:.1f} s; "
          f"resident at exit {mib(resident())}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
