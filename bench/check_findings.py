#!/usr/bin/env python3
"""Records the exact findings of quilbay_core.scan, or compares them with a recorded reference.

    PYTHONPATH=build-<name>/bindings/python python3 bench/check_findings.py write /tmp/findings.json
    ... change the scanner, rebuild ...
    PYTHONPATH=build-<name>/bindings/python python3 bench/check_findings.py compare /tmp/findings.json

Meant for work that must not change a single result (speed-ups, refactoring): record before the
change, compare after each step. To compare two builds, write the reference with the older
module on PYTHONPATH; more --seed values (and a larger --generated) widen the comparison. The runs are every corpus file with the default configuration,
the corpus files under the configurations that switch on extra behaviour, each string of
small.jsonl on its own, a seeded set of generated texts packed with near misses (keywords,
digit groups, separators, multi-byte look-alikes) that the corpus rarely contains, and
scan_structured over docs.json, each line of records.jsonl and documents generated from those
texts. A run's record is one row per finding: entity type, byte range, code-point range, detector
name and version (structured rows lead with the leaf path, and mappings get rows of their own);
the matched text is checked against the byte range instead of being stored. With --profile extended
every one of those configurations also carries {"profile": "extended"}.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import random
import sys
from collections import Counter
from pathlib import Path

import quilbay_core

ROOT = Path(__file__).resolve().parent.parent

# (run name, corpus file, configuration)
CORPUS_RUNS = [
    ("logs.txt", "logs.txt", None),
    ("logs.txt uuid", "logs.txt", {"detect_uuid": True}),
    ("prose.txt", "prose.txt", None),
    ("german.txt", "german.txt", None),
    ("german.txt de", "german.txt", {"locale": "de"}),
    ("config.env", "config.env", None),
    ("config.env env", "config.env", {"format": "env"}),
    ("dump.sql", "dump.sql", None),
    ("dump.sql sql", "dump.sql", {"format": "sql"}),
    ("records.jsonl", "records.jsonl", None),
    ("docs.json", "docs.json", None),
    ("small.jsonl", "small.jsonl", None),
]

# Configurations the generated texts are scanned under: everything, and every format.
GENERATED_CONFIGS = [
    ("all", {"locale": "de", "detect_uuid": True}),
    ("env", {"format": "env"}),
    ("sql", {"format": "sql"}),
]

# Pieces the generated texts are glued from. Each sits near the edge of some detector's rules.
PIECES = [
    # separators, including multi-byte white space and word characters
    " ", "  ", "\t", "\n", "\r\n", "\u00a0", "\u202f", "\u3000", "\u2028", ".", ",", "-", "_", ":", "#", "=",
    "/", "+", "~", "(", ")", "[", "]", "'", '"', "`", "{", "}", "<", ">", "@", "%", "*", "/*", "*/", "--",
    "é", "Zoë", "\u017f", "\u212a", "ß", "日本", "\u0663", "\uff11", "\U0001f600", "\u24b6", "\u200d",
    # digits and numbers
    "0", "1", "7", "12", "123", "1234", "12345", "123456789", "1234567893", "021000021", "12345-6789",
    "555-234-5678", "(555) 234-5678", "+1 555 234 5678", "+44 20 7946 0958", "1-800-555-0199",
    "123-45-6789", "078-05-1120", "4111 1111 1111 1111", "4111-1111-1111-1111", "4111111111111111",
    "5555555555554444", "378282246310005", "6011111111111117", "1.5", "3,000",
    "2024-02-29", "02/29/2024", "12-31-1999", "February 29, 2024", "Feb 9, 2024", "mar 05, 2024", "May 1, 2020",
    "192.168.1.1", "10.0.0.256", "1.2.3.4.5", "2001:db8::1", "::1", "fe80::1%eth0", "::ffff:192.168.0.1",
    "00:1A:2B:3C:4D:5E", "12:30", "deadbeef", "cafe:",
    # keywords
    "NPI", "npi", "National Provider Identifier", "ABA", "routing", "routing number", "ABA routing number",
    "Routing", "NPI:", "NPI#", "routing-",
    # e-mail pieces
    "a", "x", "john.doe", "Ann_Lee+tag", "@", "example", "example.com", "mail.example.co.uk", "e.x",
    "user@example.com", "USER@EXAMPLE.ORG", "first.last@sub.domain.io", "a@b", "a@b.c", "KEY=", "export ",
    "=\"", "'", "x@y.z\u017f", "-@-.aa",
    # credentials
    "ghp_", "gho_", "ghs_", "ghr_", "github_pat_", "sk_live_", "rk_test_", "sk_test_", "A" * 20, "abc123XYZ" * 3,
    "ghp_" + "a1B2" * 9, "sk_live_" + "x9Y8" * 6, "ghs_" + "ab.c-_" * 6,
    "Authorization: Bearer ", "authorization", '"authorization": "Bearer ', "Bearer ", "Proxy-Authorization: ",
    "eyJhbGciOiJIUzI1NiJ9", "eyJzdWIiOiIxIn0", "eyJhbGciOiJub25lIn0", "c2ln",
    "-----BEGIN RSA PRIVATE KEY-----\n", "MIIBOgIBAAJBAKj34GkxFhD9\n", "-----END RSA PRIVATE KEY-----",
    "postgres://", "postgresql://", "user:pa55@db.example.com:5432/app", "u:p@", "host",
    # UUIDs
    "6775cb89-7cc5-4b82-949c-c9504cf9db89", "6775CB89-7CC5-4B82-A49C-C9504CF9DB89",
    "6775cb89-7cc5-0b82-949c-c9504cf9db89",
    # what only the extended profile's rules start from
    "token=", "?a=", "eyJ", "mysql://", "redis://", "https://", "://", "admin:s3cr3t-Pw@", "jdbc:",
    "-----BEGIN PGP PRIVATE KEY BLOCK-----\n", "-----END PGP PRIVATE KEY BLOCK-----", "-----BEGIN", "------BEGIN ",
    "3530 1113 3330 0000", "6304 0000 0000 0000", "2024-05-21T12:00:01Z", "21.05.2021", "password=",
    "AKIA" + "ABCDEFGHIJKLMNOP", "xoxb-",
]

PROFILE: str | None = None  # set by --profile


def generated_texts(seed: int, count: int) -> list[str]:
    rng = random.Random(seed)
    texts = []
    for _ in range(count):
        texts.append("".join(rng.choice(PIECES) for _ in range(rng.randint(1, 60))))
    # A few long ones, so that state carried across many matches is exercised as well.
    for _ in range(max(1, count // 100)):
        texts.append("".join(rng.choice(PIECES) for _ in range(5000)))
    return texts


def with_profile(config):
    return config if PROFILE is None else {**(config or {}), "profile": PROFILE}


def records(text: str, config) -> list[list]:
    config = with_profile(config)
    encoded = text.encode("utf-8")
    rows = []
    for f in quilbay_core.scan(text, config):
        b, c = f.byte_range, f.codepoint_range
        if encoded[b.start:b.end] != f.matched_text.encode("utf-8") or text[c.start:c.end] != f.matched_text:
            sys.exit(f"matched text disagrees with its ranges: {f.entity_type} {b.start}..{b.end}")
        rows.append([f.entity_type, b.start, b.end, c.start, c.end, f.detector_name, f.detector_version,
                     f.confidence])
    return rows


# Member names of generated documents: alias-table names in several spellings, the authorization
# header, names that need escaping in a pointer, and names whose byte order differs from their
# code-point or insertion order.
KEYS = ["firstName", "Surname", "FULL_NAME", "family_name", "Authorization", "note", "a~b", "c/d", "", "10", "9",
        "\u00e9", "z", "\U0001f600", "\uff41", "name"]


def generated_documents(seed: int, texts: list[str]) -> list:
    rng = random.Random(seed)
    documents = []
    for _ in range(max(1, len(texts) // 10)):
        def value(depth: int):
            roll = rng.random()
            if depth < 4 and roll < 0.25:
                return {rng.choice(KEYS): value(depth + 1) for _ in range(rng.randint(0, 6))}
            if depth < 4 and roll < 0.4:
                return [value(depth + 1) for _ in range(rng.randint(0, 4))]
            if roll < 0.5:
                return rng.choice([None, True, 3, -7, 2.5, 2**53 - 1])
            return rng.choice(texts)[:300]
        documents.append({rng.choice(KEYS): value(1) for _ in range(rng.randint(1, 8))})
    return documents


def structured_records(document, config=None) -> list[list]:
    result = quilbay_core.scan_structured(document, with_profile(config))
    rows = [["mapping", m.path, m.entity_type, m.source, m.rule] for m in result.mappings]
    for item in result.findings:
        f = item.finding
        b, c = f.byte_range, f.codepoint_range
        rows.append([item.path, f.entity_type, f.matched_text, b.start, b.end, c.start, c.end, f.detector_name,
                     f.detector_version])
    return rows


def collect(corpus: Path, seed: int, count: int) -> dict[str, list]:
    runs: dict[str, list] = {}
    for name, file, config in CORPUS_RUNS:
        runs[name] = records((corpus / file).read_text(encoding="utf-8"), config)
    with (corpus / "small.jsonl").open(encoding="utf-8") as lines:
        strings = [json.loads(line) for line in lines if line.strip()]
    runs["small.jsonl strings"] = [[i] + row for i, s in enumerate(strings) for row in records(s, None)]
    texts = generated_texts(seed, count)
    for label, config in GENERATED_CONFIGS:
        runs[f"generated {label}"] = [[i] + row for i, t in enumerate(texts) for row in records(t, config)]
    runs["docs.json structured"] = structured_records(json.loads((corpus / "docs.json").read_text(encoding="utf-8")))
    with (corpus / "records.jsonl").open(encoding="utf-8") as lines:
        documents = [json.loads(line) for line in lines if line.strip()]
    runs["records.jsonl structured"] = [[i] + row for i, d in enumerate(documents) for row in structured_records(d)]
    documents = generated_documents(seed, texts)
    runs["generated documents"] = [[i] + row for i, d in enumerate(documents)
                                   for row in structured_records(d, {"locale": "de", "detect_uuid": True})]
    return runs


def digest(rows: list) -> str:
    return hashlib.sha256(json.dumps(rows).encode()).hexdigest()[:16]


def compare(reference: dict[str, list], current: dict[str, list]) -> bool:
    same = True
    for name in list(reference) + [name for name in current if name not in reference]:
        old = [tuple(r) for r in reference.get(name, [])]
        new = [tuple(r) for r in current.get(name, [])]
        if old == new:
            print(f"ok        {name}: {len(new)} findings, digest {digest(current.get(name, []))}")
            continue
        same = False
        missing, extra = Counter(old) - Counter(new), Counter(new) - Counter(old)
        print(f"DIFFERENT {name}: {len(old)} -> {len(new)} findings"
              + ("" if missing or extra else " (same rows, different order)"))
        for title, rows in (("missing", missing), ("extra", extra)):
            by_entity = Counter(r[1] if isinstance(r[0], int) else r[0] for r in rows.elements())
            if by_entity:
                print(f"  {title}: " + ", ".join(f"{e} {n}" for e, n in sorted(by_entity.items())))
                for row in sorted(rows)[:5]:
                    print(f"    {list(row)}")
    return same


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("action", choices=["write", "compare"])
    parser.add_argument("reference", type=Path, help="the reference file to write or compare with")
    parser.add_argument("--corpus", type=Path, default=ROOT / "bench" / "corpus-1-8",
                        help="corpus directory made by bench_scan.py (default bench/corpus-1-8)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the generated texts (default 1)")
    parser.add_argument("--generated", type=int, default=3000, help="number of generated texts (default 3000)")
    parser.add_argument("--profile", choices=["default", "extended"],
                        help="scan profile added to every configuration (default: none given)")
    args = parser.parse_args()
    global PROFILE
    PROFILE = args.profile
    if not (args.corpus / "manifest.json").is_file():
        sys.exit(f"no corpus in {args.corpus}: run bench/bench_scan.py once to make it")

    current = collect(args.corpus, args.seed, args.generated)
    if args.action == "write":
        args.reference.write_text(json.dumps({"manifest": json.loads((args.corpus / "manifest.json").read_text()),
                                              "seed": args.seed, "generated": args.generated, "profile": args.profile,
                                              "runs": current}))
        for name, rows in current.items():
            print(f"{name}: {len(rows)} findings, digest {digest(rows)}")
        return
    reference = json.loads(args.reference.read_text())
    if (reference["seed"], reference["generated"], reference.get("profile")) != (args.seed, args.generated,
                                                                                 args.profile):
        sys.exit("the reference was written with other --seed/--generated/--profile values")
    if reference["manifest"] != json.loads((args.corpus / "manifest.json").read_text()):
        sys.exit("the reference was written over another corpus")
    sys.exit(0 if compare(reference["runs"], current) else 1)


if __name__ == "__main__":
    main()
