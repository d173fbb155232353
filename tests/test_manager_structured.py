"""PrivacyManager on JSON documents: transform_structured, scan_and_transform_structured and
restore_structured, with one key resolution and one token batch per document."""

import pytest

import quilbay_core as q
from manager_cases import (KEY_REQUIRED, REDACT, SCOPE, TOKEN_REQUIRED, call, error_fields, literal, provider_error,
                           pseudonym, run)


def on(data, path, part, entity="SECRET"):
    """A structured finding over the first occurrence of `part` in the string at `path`."""
    value = data
    for token in path.split("/")[1:]:
        value = value[int(token)] if isinstance(value, list) else value[token]
    start = value.index(part)
    byte_start = len(value[:start].encode())
    return q.StructuredFinding(path, q.Finding(entity, part, q.TextRange(byte_start, byte_start + len(part.encode())),
                                               q.TextRange(start, start + len(part)), "test"))


def audit(result):
    return [(t.path, t.transformation.entity_type, t.transformation.strategy, t.transformation.replacement,
             t.transformation.source_byte_range.start, t.transformation.output_byte_range.end)
            for t in result.transformations]


# ---- redact, mask and remove: the manager agrees with the synchronous functions ----

DOC = {"contact": {"email": "write to ann@example.com", "first_name": "Ada"}, "n": [1, "call 415-555-2671"], "z": None}
PLAIN = {"b": "Zoë 7 and 8", "a": ["keep", "drop 9"], "c": 2.5}

SHARED_STRUCTURED_CASES = [
    ("scan_and_transform_structured", (DOC, {"transform": {"default": REDACT}}),
     {"contact": {"email": "write to [EMAIL]", "first_name": "[PERSON]"}, "n": [1, "call [PHONE]"], "z": None}),
    ("scan_and_transform_structured", (DOC, {"scan": {"discover_person": False},
                                             "transform": {"default": {"strategy": "mask"}, "entities": ["PHONE"]}}),
     {"contact": {"email": "write to ann@example.com", "first_name": "Ada"}, "n": [1, "call ************"], "z": None}),
    ("transform_structured", (PLAIN, [on(PLAIN, "/b", "8"), on(PLAIN, "/a/1", "9"), on(PLAIN, "/b", "7")],
                              {"default": {"strategy": "remove"}, "overrides": {"SECRET": REDACT}}),
     {"a": ["keep", "drop [SECRET]"], "b": "Zoë [SECRET] and [SECRET]", "c": 2.5}),
    ("transform_structured", (PLAIN, [], {"default": {"strategy": "pseudonymize", "key_ref": "k"}}), PLAIN),
    ("transform_structured", (PLAIN, [on(PLAIN, "/b", "7"), q.StructuredFinding("/c", on(PLAIN, "/b", "7").finding)],
                              {"default": REDACT}),
     (q.QuilBayFindingError, ("invalid_finding", "invalid_value", "/findings/1/path", 1,
                              "finding path must select an existing string value"))),
    ("transform_structured", (PLAIN, [q.StructuredFinding("/a/0", q.Finding("X", "keep", q.TextRange(0, 9),
                                                                            q.TextRange(0, 9), "d"))],
                              {"default": {"strategy": "pseudonymize", "key_ref": "k"}}),
     (q.QuilBayFindingError, ("invalid_finding", "out_of_bounds", "/findings/0/finding/byte_range", 0,
                              "finding byte range is outside the source text"))),
]


@pytest.mark.parametrize("method, args, expected", SHARED_STRUCTURED_CASES,
                         ids=["scan-redact", "scan-mask-restricted", "remove-and-redact", "no-findings",
                              "finding-path", "finding-range-before-keys"])
def test_provider_free_structured_strategies_agree_with_the_functions(entry, method, args, expected):
    if isinstance(expected, dict):
        result = getattr(entry, method)(*args)
        assert result.data == expected
        assert result.data is not args[0]
        assert list(result.data) == sorted(result.data)
        assert audit(result) == audit(getattr(q, method)(*args))
    else:
        error, fields = expected
        with pytest.raises(error) as err:
            getattr(entry, method)(*args)
        assert error_fields(err.value) == fields


# ---- pseudonyms and tokens across leaves ----

def test_one_key_resolution_serves_every_leaf(key_provider):
    doc = {"a": "ann@example.com", "b": ["x ann@example.com", "bob@example.net"], "c": 5}
    config = {"transform": {"default": {"strategy": "pseudonymize", "key_ref": "k"}}}
    result = call(q.PrivacyManager(key_provider).scan_and_transform_structured, doc, config)
    ann = pseudonym("ann@example.com", "k")
    assert result.data == {"a": ann, "b": [f"x {ann}", pseudonym("bob@example.net", "k")], "c": 5}
    assert key_provider.calls == [("k", None)]
    assert [(t.path, t.transformation.key_ref, t.transformation.resolved_key_version)
            for t in result.transformations] == [("/a", "k", "v1"), ("/b/0", "k", "v1"), ("/b/1", "k", "v1")]


LEAVES = {"a": "ann@example.com or bob@example.net", "b": "nothing", "c": "carol@example.org"}


@pytest.mark.parametrize(
    "findings, allow, items",
    [
        ([on(LEAVES, "/c", "carol@example.org"), on(LEAVES, "/a", "bob@example.net"),
          on(LEAVES, "/a", "ann@example.com")], {},
         [("0:0", "ann@example.com"), ("0:1", "bob@example.net"), ("1:0", "carol@example.org")]),
        # "/b" keeps its number although its only finding is allowlisted
        ([on(LEAVES, "/b", "nothing"), on(LEAVES, "/c", "carol@example.org")], {"exact": {"SECRET": ["nothing"]}},
         [("1:0", "carol@example.org")]),
    ],
    ids=["skips-leaves-without-findings", "numbers-emptied-leaves"],
)
def test_token_items_are_numbered_by_leaf_and_sent_in_one_batch(vault, findings, allow, items):
    config = {"default": {"strategy": "tokenize", "token_ref": "t"}, **({"allow": allow} if allow else {})}
    result = call(q.PrivacyManager(token_provider=vault).transform_structured, LEAVES, findings, config, SCOPE)
    ((scope, sent),) = vault.tokenize_calls
    assert scope == "tenant-1"
    assert [list(item) for item in sent] == [["id", "exact_value", "token_ref"]] * len(items)
    assert [(item["id"], item["exact_value"]) for item in sent] == items
    assert [t.transformation.replacement for t in result.transformations] == [
        literal("t", "7", vault.payload_of("tenant-1", "t", value)) for _, value in items]


@pytest.mark.parametrize("reverse_answers", [False, True], ids=["in-order", "reversed"])
def test_tokenize_then_restore_a_document(vault, reverse_answers):
    doc = {"x": "ann@example.com", "y": ["ann@example.com", "hi ann@example.com"], "z": {"w": "bob@example.net"},
           "n": 1.5}
    vault.reverse_answers = reverse_answers
    bob = vault.payload_of("tenant-1", "t", "bob@example.net")  # the smaller literal, though it comes last
    manager = q.PrivacyManager(token_provider=vault)
    config = {"default": {"strategy": "tokenize", "token_ref": "t"}}

    async def scenario():
        tokenized = await manager.transform_structured(doc, q.scan_structured(doc).findings, config, SCOPE)
        return tokenized, await manager.restore_structured(tokenized.data, SCOPE)

    tokenized, restored = run(scenario())
    ann = literal("t", "7", vault.payload_of("tenant-1", "t", "ann@example.com"))
    assert tokenized.data == {"n": 1.5, "x": ann, "y": [ann, f"hi {ann}"], "z": {"w": literal("t", "7", bob)}}
    assert len(vault.tokenize_calls) == 1

    assert restored.data == doc
    ((scope, items),) = vault.restore_calls
    assert scope == "tenant-1"
    assert [(i["id"], i["payload"]) for i in items] == [("0", bob), ("1", b"p1")]
    assert [(r.path, r.restoration.token_ref, r.restoration.resolved_token_version) for r in restored.restorations] == [
        ("/x", "t", "7"), ("/y/0", "t", "7"), ("/y/1", "t", "7"), ("/z/w", "t", "7")]
    r = restored.restorations[2].restoration
    assert (r.source_byte_range.start, r.output_byte_range.start, r.output_byte_range.end) == (3, 3, 18)


def test_scan_transform_and_restore_with_both_providers(key_provider, vault):
    doc = {"user": {"first_name": "Ada", "email": "ada@example.com"}}
    config = {"transform": {"default": {"strategy": "tokenize", "token_ref": "t"},
                            "overrides": {"PERSON": {"strategy": "pseudonymize", "key_ref": "k"}}}}
    manager = q.PrivacyManager(key_provider, vault)

    async def scenario():
        tokenized = await manager.scan_and_transform_structured(doc, config, SCOPE)
        return tokenized, await manager.restore_structured(tokenized.data, SCOPE)

    tokenized, restored = run(scenario())
    ada = pseudonym("Ada", "k")
    assert tokenized.data == {"user": {"email": literal("t", "7", b"p0"), "first_name": ada}}
    assert restored.data == {"user": {"email": "ada@example.com", "first_name": ada}}
    assert key_provider.calls == [("k", None)]
    assert [[item["id"] for item in items] for _, items in vault.tokenize_calls] == [["0:0"]]


# ---- restore_structured ----

def test_restore_structured_without_tokens_needs_no_provider():
    doc = {"b": ["QBTOKEN", 1], "a": "plain"}
    result = call(q.PrivacyManager().restore_structured, doc, SCOPE)
    assert (result.data, result.restorations) == (doc, [])
    assert result.data is not doc and list(result.data) == ["a", "b"]


VALID_LITERAL = literal("t", "1", b"payload")


@pytest.mark.parametrize(
    "providers, doc, fields",
    [
        ("key", {"a": ["ok", f"x {VALID_LITERAL}"]},
         ("token_provider_required", None, "/restore", None, TOKEN_REQUIRED)),
        ("both", {"a": VALID_LITERAL, "b": "QBTOKENv1(3):a.b"},
         ("invalid_token", None, None, None, "input contains an invalid token")),
        ("both", {"a": VALID_LITERAL, "b": "QBTOKENv01(3):a.b"},
         ("unsupported_token_version", None, None, None, "input contains an unsupported token version")),
    ],
    ids=["no-token-provider", "malformed", "unsupported"],
)
def test_restore_structured_errors(key_provider, vault, providers, doc, fields):
    manager = q.PrivacyManager(key_provider, vault if providers == "both" else None)
    assert provider_error(manager.restore_structured, doc, SCOPE) == fields
    assert vault.restore_calls == []


def test_missing_key_provider_is_reported_after_the_token_plan(vault):
    doc = {"a": "ann@example.com", "b": "415-555-2671"}
    config = {"default": {"strategy": "tokenize", "token_ref": "t"},
              "overrides": {"PHONE": {"strategy": "pseudonymize", "key_ref": "k"}}}
    manager = q.PrivacyManager(token_provider=vault)
    assert provider_error(manager.transform_structured, doc, q.scan_structured(doc).findings, config, SCOPE) == (
        "key_provider_required", None, "/overrides/PHONE/key_ref", None, KEY_REQUIRED)
    assert vault.tokenize_calls == []
