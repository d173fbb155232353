#!/usr/bin/env python3
"""Writes small seed corpora for the fuzz targets into OUT/<target>/.

Seeds come from the benchmark corpus generator (/work/shared/bench/make_corpus.py, or a corpus it
already wrote), from the string literals of the core's test tables, and from a few configuration
documents written here. Each seed is laid out the way its target reads its input (trailing
control bytes for the targets that take them), so the fuzzer starts from inputs that reach deep.
Nothing here is committed: the corpora live in the build directory and grow there.
"""
import argparse
import base64
import hashlib
import json
import pathlib
import random
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
MAX_SEED = 1200  # bytes; short seeds keep the first runs fast
PER_FILE = 40  # samples taken from each corpus file


def corpus_dir(explicit):
    """A corpus written by make_corpus.py: the one given, one under bench/, or a fresh small one."""
    if explicit:
        return pathlib.Path(explicit)
    for candidate in sorted((ROOT / "bench").glob("corpus-*")):
        if (candidate / "manifest.json").exists():
            return candidate
    generator = pathlib.Path("/work/shared/bench/make_corpus.py")
    if not generator.exists():
        return None
    out = pathlib.Path(tempfile.mkdtemp(prefix="quilbay-fuzz-corpus-"))
    subprocess.run([sys.executable, str(generator), "--out", str(out), "--size-mb", "0.5",
                    "--small-count", "200", "--quiet"], check=True)
    return out


def corpus_texts(corpus, rng):
    """Short texts from every text file of the corpus, and JSON documents from the record files."""
    texts, documents = [], []
    if corpus is None:
        return texts, documents
    for path in sorted(corpus.iterdir()):
        if path.suffix not in (".txt", ".env", ".sql", ".jsonl"):
            continue
        lines = path.read_text(encoding="utf-8").splitlines()
        picks = rng.sample(lines, min(PER_FILE, len(lines)))
        if path.suffix == ".jsonl":
            for line in picks:
                value = json.loads(line)
                if isinstance(value, str):
                    texts.append(value)
                elif len(line) <= 4000:  # the targets read at most 4096 bytes
                    documents.append(line)
        else:
            # Neighbouring lines together, so multi-line forms (PEM blocks, headers) survive.
            for k in range(0, len(picks)):
                start = lines.index(picks[k])
                texts.append("\n".join(lines[start:start + rng.randint(1, 6)])[:MAX_SEED])
    return texts, documents


LITERAL = re.compile(r'R"\((.*?)\)"|"((?:[^"\\\n]|\\.)*)"')


def test_table_strings():
    """The string literals of the core's GoogleTest tables, C++ escapes decoded."""
    out = []
    for path in sorted((ROOT / "core" / "tests").rglob("*_test.cpp")):
        for raw, cooked in LITERAL.findall(path.read_text(encoding="utf-8")):
            text = raw
            if cooked:
                try:
                    text = cooked.encode("latin-1", "backslashreplace").decode("unicode_escape")
                    text = text.encode("latin-1").decode("utf-8")
                except (UnicodeDecodeError, UnicodeEncodeError):
                    continue
            if 3 <= len(text) <= MAX_SEED:
                out.append(text)
    return out


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=")


def literal(ref, version, payload):
    body = b".".join([b64(ref), b64(version), b64(payload)])
    return b"QBTOKENv1(%d):" % len(body) + body


CONFIGS = {
    0: [{}, {"entities": ["EMAIL", "DE_IBAN"], "locale": "de", "detect_uuid": True, "format": "env"},
        {"locale": " fr "}, {"entities": []}],
    1: [{"default": {"strategy": "redact"}},
        {"default": {"strategy": "mask", "character": "•", "reveal": {"direction": "last", "count": 4}},
         "overrides": {"EMAIL": {"strategy": "pseudonymize", "key_ref": "k", "key_version": "2"},
                       "PHONE": {"strategy": "tokenize", "token_ref": "vault"}},
         "entities": ["EMAIL", "PHONE"],
         "allow": {"exact": {"EMAIL": ["a@b.co"]},
                   "regex": {"EMAIL": [{"pattern": ".*@example\\.org"},
                                       {"pattern": "(?i)ADMIN@.*", "case_sensitive": False}],
                             "a/b~c": [{"pattern": "x{2,5}"}]}}},
        {"default": {"strategy": "remove"}, "allow": {"regex": {"X": [{"pattern": "a)|(b"}]}}}],
    2: [{"transform": {"default": {"strategy": "redact"}}, "scan": {"locale": "de"}},
        {"scan": {"entities": ["JWT"]}, "transform": {"default": {"strategy": "mask"}}}],
    3: [{}, {"locale": "de", "discover_person": False, "mappings": {"/user/name": "PERSON"},
             "exclude": ["/user/first_name"], "format": "sql", "detect_uuid": True}],
    4: [{"scan": {"mappings": {"/a/0": "PERSON"}}, "transform": {"default": {"strategy": "redact"}}},
        {"transform": {"default": {"strategy": "tokenize", "token_ref": "v"}}}],
    5: [{"scope": "tenant-7"}, {"scope": " "}, {"scope": 3, "other": True}],
}

DOCUMENTS = [
    {"user": {"first_name": "Maria", "email": "maria@example.org", "tags": ["415-555-2671", 3, None, True]}},
    {"headers": {"Authorization": "Bearer abc.def-ghi"}, "n": 9007199254740991, "f": -0.5},
    [{"a/b": "QBTOKENv1(13):dmF1bHQ.MQ.MQ", "~": "IBAN DE89 3704 0044 0532 0130 00"}],
]


def escape_random_length(data):
    """The form FuzzedDataProvider.ConsumeRandomLengthString reads back as `data` and stops after."""
    return data.replace(b"\\", b"\\\\") + b"\\;"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", type=pathlib.Path, help="directory to write OUT/<target>/ into")
    parser.add_argument("--corpus", help="a directory written by make_corpus.py (default: bench/corpus-*, else a new one)")
    args = parser.parse_args()
    rng = random.Random(1)

    texts, documents = corpus_texts(corpus_dir(args.corpus), rng)
    texts += test_table_strings()
    tokens = [literal(b"vault", b"1", b"1"), literal("réf".encode(), b"v2", bytes(range(7))),
              b"x QBTOKENv1(13):dmF1bHQ.MQ.MQ y QBTOKENv1(13):dmF1bHQ.MQ.MQ", b"QBTOKENv2(3):a.b", b"QBTOKENv1(99):"]
    seeds = {name: [] for name in ("fuzz_scan", "fuzz_detector_walks", "fuzz_token_literal", "fuzz_config",
                                    "fuzz_document", "fuzz_transform")}
    for k, text in enumerate(texts):
        data = text.encode("utf-8")
        seeds["fuzz_detector_walks"].append(data)
        # Trailing bytes, read from the end: locale pick, entity mask, flags (selection, locale, uuid, format).
        flags = [0, 0x02, 0x04 | 0x08, 0x01 | 0x40, 0x10 | 0x80][k % 5]
        seeds["fuzz_scan"].append(data + bytes([k % 5]) + (0x1FFFFF >> (k % 7)).to_bytes(4, "little") + bytes([flags]))
        seeds["fuzz_transform"].append(escape_random_length(data[:512]) + bytes(rng.randrange(256) for _ in range(48)))
        if b"QBTOKEN" in data:
            tokens.append(data)
    for k, data in enumerate(tokens):
        seeds["fuzz_token_literal"].append(escape_random_length(data) + bytes(rng.randrange(256) for _ in range(40)))
    for selector, configs in CONFIGS.items():
        for config in configs:
            seeds["fuzz_config"].append(bytes([selector]) + json.dumps(config, ensure_ascii=False).encode())
    for document in documents + [json.dumps(d, ensure_ascii=False) for d in DOCUMENTS]:
        seeds["fuzz_document"].append(document.encode() + bytes([rng.randrange(256)]))

    for target, items in seeds.items():
        directory = args.out / target
        directory.mkdir(parents=True, exist_ok=True)
        for data in items:
            (directory / hashlib.sha1(data).hexdigest()).write_bytes(data)
        print(f"{target}: {len(items)} seeds")


if __name__ == "__main__":
    main()
