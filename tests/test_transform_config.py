"""Transformation configuration documents and their allowlists: every error with its code, reason,
path and message, the order in which they are reported, and the combined scan-and-transform
document. Each transformation case runs through `transform` and, embedded under "transform",
through `scan_and_transform`, whose paths carry the "/transform" prefix."""

import pytest

import quilbay_core as q

REDACT = {"strategy": "redact"}


def doc(**members):
    return {"default": REDACT, **members}


def mask(**params):
    return doc(default={"strategy": "mask", **params})


def regex(**entities):
    return doc(allow={"regex": entities})


def exact(**entities):
    return doc(allow={"exact": entities})


def rule(pattern, **extra):
    return {"pattern": pattern, **extra}


def patterns(prefix, count, length=1):
    """`count` distinct rules, each `length` bytes long."""
    return [rule(f"{prefix}{i:04d}".ljust(length, "x")) for i in range(count)]


@pytest.fixture(params=["transform", "scan_and_transform"])
def apply_config(request):
    """Runs one transformation document through an entry point; returns the path prefix it adds."""
    if request.param == "transform":
        return lambda config: q.transform("text", [], config), ""
    return lambda config: q.scan_and_transform("text", {"transform": config}), "/transform"


CASES = [
    # document and top-level keys
    (None, "invalid_type", "", "transformation configuration must be an object"),
    ([REDACT], "invalid_type", "", "transformation configuration must be an object"),
    ({"x": 1}, "unknown_field", "/x", "configuration contains an unknown field"),  # before the missing default
    ({"zeta": 1, "a/b~c": 1, "default": REDACT}, "unknown_field", "/a~1b~0c", "configuration contains an unknown field"),
    ({}, "missing_field", "/default", "transformation configuration requires default"),
    # strategy objects
    (doc(default="redact"), "invalid_type", "/default", "strategy configuration must be an object"),
    (doc(default={}), "missing_field", "/default/strategy", "strategy configuration requires strategy"),
    (doc(default={"strategy": None}), "invalid_type", "/default/strategy", "strategy must be a string"),
    (doc(default={"strategy": "Redact"}), "invalid_value", "/default/strategy",
     "strategy must be redact, mask, remove, pseudonymize, or tokenize"),
    (doc(default={"strategy": " redact"}), "invalid_value", "/default/strategy",
     "strategy must be redact, mask, remove, pseudonymize, or tokenize"),
    (doc(default={"strategy": "redact", "character": "*"}), "unknown_field", "/default/character",
     "configuration contains an unknown field"),
    (doc(default={"strategy": "remove", "key_ref": "k"}), "unknown_field", "/default/key_ref",
     "configuration contains an unknown field"),
    # unknown keys of a strategy come before any problem with a known key
    (doc(default={"strategy": "tokenize", "token_ref": 1, "x": 1}), "unknown_field", "/default/x",
     "configuration contains an unknown field"),
    # mask
    (mask(character=42), "invalid_type", "/default/character", "mask character must be a string"),
    (mask(character=""), "invalid_value", "/default/character", "mask character must contain exactly one code point"),
    (mask(character="**"), "invalid_value", "/default/character", "mask character must contain exactly one code point"),
    (mask(character="e\u0301"), "invalid_value", "/default/character",
     "mask character must contain exactly one code point"),  # one grapheme, two code points
    (mask(character=" "), "invalid_value", "/default/character",
     "mask character must not be whitespace or a control character"),
    (mask(character="\n"), "invalid_value", "/default/character",
     "mask character must not be whitespace or a control character"),
    (mask(character="\u3000"), "invalid_value", "/default/character",
     "mask character must not be whitespace or a control character"),
    (mask(character="\x7f"), "invalid_value", "/default/character",
     "mask character must not be whitespace or a control character"),  # Cc but not white space
    (mask(reveal="first"), "invalid_type", "/default/reveal", "mask reveal must be an object"),
    (mask(reveal={}), "missing_field", "/default/reveal/direction", "mask reveal requires direction"),
    (mask(reveal={"direction": "first", "count": 1, "side": 1}), "unknown_field", "/default/reveal/side",
     "configuration contains an unknown field"),
    (mask(reveal={"direction": 1, "count": 1}), "invalid_type", "/default/reveal/direction",
     "mask reveal direction must be a string"),
    (mask(reveal={"direction": "first"}), "missing_field", "/default/reveal/count", "mask reveal requires count"),
    (mask(reveal={"direction": "middle"}), "missing_field", "/default/reveal/count",
     "mask reveal requires count"),  # the count is checked before the direction's value
    (mask(reveal={"direction": "first", "count": -1}), "invalid_value", "/default/reveal/count",
     "mask reveal count must be a non-negative integer"),
    (mask(reveal={"direction": "first", "count": 1.5}), "invalid_value", "/default/reveal/count",
     "mask reveal count must be a non-negative integer"),
    (mask(reveal={"direction": "first", "count": 2.0}), "invalid_value", "/default/reveal/count",
     "mask reveal count must be a non-negative integer"),
    (mask(reveal={"direction": "first", "count": "2"}), "invalid_value", "/default/reveal/count",
     "mask reveal count must be a non-negative integer"),
    (mask(reveal={"direction": "first", "count": True}), "invalid_value", "/default/reveal/count",
     "mask reveal count must be a non-negative integer"),
    (mask(reveal={"direction": "First", "count": 1}), "invalid_value", "/default/reveal/direction",
     "mask reveal direction must be first or last"),
    # the character's white-space check runs after the whole reveal parsed
    (mask(character=" ", reveal={"direction": "up", "count": 1}), "invalid_value", "/default/reveal/direction",
     "mask reveal direction must be first or last"),
    # pseudonymize
    (doc(default={"strategy": "pseudonymize"}), "missing_field", "/default/key_ref",
     "pseudonymization requires key_ref"),
    (doc(default={"strategy": "pseudonymize", "key_ref": 1}), "invalid_type", "/default/key_ref",
     "key_ref must be a string"),
    (doc(default={"strategy": "pseudonymize", "key_ref": "k", "key_version": None}), "invalid_type",
     "/default/key_version", "key_version must be a string"),
    (doc(default={"strategy": "pseudonymize", "key_ref": "  ", "key_version": " "}), "empty_value",
     "/default/key_ref", "key_ref must not be empty or whitespace-only"),
    (doc(default={"strategy": "pseudonymize", "key_ref": "k", "key_version": "\u2003"}), "empty_value",
     "/default/key_version", "key_version must not be empty or whitespace-only"),
    # tokenize
    (doc(default={"strategy": "tokenize"}), "missing_field", "/default/token_ref", "tokenization requires token_ref"),
    (doc(default={"strategy": "tokenize", "token_ref": ["v"]}), "invalid_type", "/default/token_ref",
     "token_ref must be a string"),
    (doc(default={"strategy": "tokenize", "token_ref": "\t"}), "empty_value", "/default/token_ref",
     "token_ref must not be empty or whitespace-only"),
    # entities
    (doc(entities="EMAIL"), "invalid_type", "/entities", "entities must be an array"),
    (doc(entities=[]), "empty_value", "/entities", "entities must contain at least one entity type"),
    (doc(entities=["", 3]), "invalid_type", "/entities/1", "entity type must be a string"),  # types first
    (doc(entities=["EMAIL", " "]), "empty_value", "/entities/1", "entity type must not be empty or whitespace-only"),
    (doc(entities=["EMAIL", "EMAIL"]), "duplicate_value", "/entities/1",
     "entity selection contains a duplicate entity type"),
    # overrides
    (doc(overrides=[]), "invalid_type", "/overrides", "strategy overrides must be an object"),
    (doc(overrides={" ": REDACT}), "empty_value", "/overrides/ ", "entity type must not be empty or whitespace-only"),
    (doc(overrides={" ": {"strategy": "x"}}), "invalid_value", "/overrides/ /strategy",
     "strategy must be redact, mask, remove, pseudonymize, or tokenize"),  # the strategy is parsed first
    (doc(overrides={"a/b~c": {}}), "missing_field", "/overrides/a~1b~0c/strategy",
     "strategy configuration requires strategy"),
    (doc(overrides={"B": {}, "A": {"strategy": "mask", "character": ""}}), "invalid_value", "/overrides/A/character",
     "mask character must contain exactly one code point"),  # members in ascending key order
    # allow
    (doc(allow=[]), "invalid_type", "/allow", "allow must be an object"),
    (doc(allow={"prefix": {}}), "unknown_field", "/allow/prefix", "configuration contains an unknown field"),
    (doc(allow={"exact": []}), "invalid_type", "/allow/exact", "exact allowlists must be an object"),
    (exact(EMAIL="a@b.c"), "invalid_type", "/allow/exact/EMAIL", "exact allowlist must be an array"),
    (exact(EMAIL=["a@b.c", 1]), "invalid_type", "/allow/exact/EMAIL/1", "exact allowlist value must be a string"),
    (exact(EMAIL=[]), "empty_value", "/allow/exact/EMAIL", "exact allowlist must contain at least one value"),
    (exact(EMAIL=["a@b.c", ""]), "empty_value", "/allow/exact/EMAIL/1", "exact allowlist values must not be empty"),
    (exact(**{"\u00a0": ["x"]}), "empty_value", "/allow/exact/\u00a0",
     "entity type must not be empty or whitespace-only"),
    (exact(**{"a/b": []}), "empty_value", "/allow/exact/a~1b", "exact allowlist must contain at least one value"),
    (doc(allow={"regex": []}), "invalid_type", "/allow/regex", "regex allowlists must be an object"),
    (regex(EMAIL={}), "invalid_type", "/allow/regex/EMAIL", "regex allowlist must be an array"),
    (regex(EMAIL=[]), "empty_value", "/allow/regex/EMAIL", "regex allowlist must contain at least one rule"),
    (regex(EMAIL=["a"]), "invalid_type", "/allow/regex/EMAIL/0", "regex rule must be an object"),
    (regex(EMAIL=[rule("a", flags="i")]), "unknown_field", "/allow/regex/EMAIL/0/flags",
     "configuration contains an unknown field"),
    (regex(EMAIL=[rule("a"), {}]), "missing_field", "/allow/regex/EMAIL/1/pattern", "regex rule requires pattern"),
    (regex(EMAIL=[rule(1)]), "invalid_type", "/allow/regex/EMAIL/0/pattern", "regex pattern must be a string"),
    (regex(EMAIL=[rule("a", case_sensitive=0)]), "invalid_type", "/allow/regex/EMAIL/0/case_sensitive",
     "case_sensitive must be a boolean"),
    (regex(**{" ": [rule("a")]}), "empty_value", "/allow/regex/ ", "entity type must not be empty or whitespace-only"),
    # the stored list is sorted, so the empty pattern given second is reported at position 0
    (regex(EMAIL=[rule("b"), rule("")]), "empty_value", "/allow/regex/EMAIL/0/pattern",
     "regex pattern must not be empty"),
    (regex(EMAIL=[rule("b"), rule("a" * 1025)]), "limit_exceeded", "/allow/regex/EMAIL/0/pattern",
     "regex pattern exceeds the 1 KiB source limit"),
    (regex(EMAIL=patterns("p", 11, 1000)), "limit_exceeded", "/allow/regex",
     "regex allowlists exceed the 10 KiB aggregate source limit"),
    (regex(EMAIL=patterns("p", 101)), "limit_exceeded", "/allow/regex",
     "regex allowlists exceed the maximum of 100 deduplicated rules"),
    # the limits are global: the entity type whose rules cross one fails
    (regex(A=patterns("a", 60), B=patterns("b", 41)), "limit_exceeded", "/allow/regex",
     "regex allowlists exceed the maximum of 100 deduplicated rules"),
    (regex(A=patterns("a", 6, 1000), B=patterns("b", 5, 1000)), "limit_exceeded", "/allow/regex",
     "regex allowlists exceed the 10 KiB aggregate source limit"),
    # the count is checked before any pattern's length
    (regex(EMAIL=patterns("p", 100) + [rule("")]), "limit_exceeded", "/allow/regex",
     "regex allowlists exceed the maximum of 100 deduplicated rules"),
    # all exact allowlists are processed before any regex allowlist
    (doc(allow={"exact": {"Z": []}, "regex": {"A": []}}), "empty_value", "/allow/exact/Z",
     "exact allowlist must contain at least one value"),
    # top-level keys in their fixed order: default, entities, overrides, allow
    ({"default": {"strategy": "x"}, "entities": []}, "invalid_value", "/default/strategy",
     "strategy must be redact, mask, remove, pseudonymize, or tokenize"),
    (doc(entities=[], overrides=[]), "empty_value", "/entities", "entities must contain at least one entity type"),
    (doc(overrides=[], allow=[]), "invalid_type", "/overrides", "strategy overrides must be an object"),
]


@pytest.mark.parametrize("config, reason, path, message", CASES)
def test_transformation_config_rejects(apply_config, config, reason, path, message):
    run, prefix = apply_config
    with pytest.raises(q.QuilBayConfigurationError) as err:
        run(config)
    e = err.value
    assert (e.code, e.reason, e.path, e.finding_index) == ("invalid_configuration", reason, prefix + path, None)
    assert str(e) == message and e.args == (message,)


INVALID = "regex allowlist contains an invalid or over-limit pattern"


@pytest.mark.parametrize(
    "pattern, reason",
    [
        ("(", "invalid_regex"),
        ("a)|(b", "invalid_regex"),  # parses only once spliced between anchors; must not slip through
        ("a)(b", "invalid_regex"),
        (r"(a)\1", "invalid_regex"),  # backreferences are not supported
        ("(?<=a)b", "invalid_regex"),  # neither are lookarounds
        ("a{1001}", "limit_exceeded"),  # counted repetition beyond the engine's bound
        (r"(?:\w{1000}){100}", "limit_exceeded"),
        (r"\pL{1000}", "limit_exceeded"),  # parses, but the program outgrows its budget
    ],
)
def test_regex_that_does_not_compile_fails_at_its_entity_type(apply_config, pattern, reason):
    run, prefix = apply_config
    config = regex(**{"a/b": [rule(pattern, case_sensitive=False)], "OTHER": [rule("ok")]})
    with pytest.raises(q.QuilBayConfigurationError) as err:
        run(config)
    e = err.value
    assert (e.code, e.reason, e.path, str(e)) == ("invalid_configuration", reason, prefix + "/allow/regex/a~1b", INVALID)


@pytest.mark.parametrize(
    "config",
    [
        doc(),
        mask(character="\u2022"),  # a single non-ASCII character
        mask(character="\U0001F512", reveal={"direction": "last", "count": 2**64 - 1}),
        doc(default={"strategy": "pseudonymize", "key_ref": " k ", "key_version": " 1 "}),  # stored untrimmed
        doc(entities=["EMAIL", " EMAIL", "NOT_SCANNED"]),  # arbitrary, distinct entity types
        exact(EMAIL=[" ", "a@b.c", "a@b.c"]),  # a repeated value is stored once
        regex(EMAIL=[rule("a" * 1024)]),
        regex(EMAIL=patterns("p", 100) + patterns("p", 5)),  # repeats count once toward 100
        regex(A=patterns("a", 5, 1024), B=patterns("b", 5, 1024)),  # exactly 10 KiB
        regex(EMAIL=[rule("(?i)x|y", case_sensitive=False), rule(r"\Q(a)|(b\E"), rule("(a*)*b")]),
    ],
    ids=["minimal", "bullet-mask", "astral-mask-huge-reveal", "untrimmed-key", "free-entities", "exact-repeats",
         "1KiB-pattern", "100-after-dedup", "10KiB-total", "mixed-case-groups"],
)
def test_valid_configurations_parse(apply_config, config):
    run, _ = apply_config
    assert run(config).text == "text"


@pytest.mark.parametrize(
    "config, reason, path, message",
    [
        ("x", "invalid_type", "", "scan-and-transform configuration must be an object"),
        ({"transform": doc(), "scan_config": {}}, "unknown_field", "/scan_config",
         "configuration contains an unknown field"),
        ({"scan": {}}, "missing_field", "/transform", "scan-and-transform configuration requires transform"),
        ({"transform": {}}, "missing_field", "/transform/default", "transformation configuration requires default"),
        ({"transform": None}, "invalid_type", "/transform", "transformation configuration must be an object"),
        ({"transform": doc(), "scan": {"locale": "es"}}, "invalid_value", "/scan/locale", "unsupported scan locale"),
        ({"transform": doc(), "scan": []}, "invalid_type", "/scan", "scan configuration must be an object"),
        # "transform" is parsed before "scan"
        ({"transform": {"x": 1}, "scan": {"y": 1}}, "unknown_field", "/transform/x",
         "configuration contains an unknown field"),
    ],
)
def test_scan_and_transform_config_rejects(config, reason, path, message):
    with pytest.raises(q.QuilBayConfigurationError) as err:
        q.scan_and_transform("text", config)
    e = err.value
    assert (e.code, e.reason, e.path, str(e)) == ("invalid_configuration", reason, path, message)
