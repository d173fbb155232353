"""Transforming text: selection of findings (validation, restriction, allowlists, duplicates,
overlaps), the rewrite with its audit records, the provider-required errors, scan_and_transform,
and the Python surface of Transformation and TransformResult."""

import copy
import gc
import inspect
import struct

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quilbay_core as q

REDACT = {"strategy": "redact"}


def span(text, part, entity="EMAIL", nth=0, detector_name="test", **extra):
    """A valid finding over the nth occurrence of `part` in `text`."""
    start = -1
    for _ in range(nth + 1):
        start = text.index(part, start + 1)
    byte_start = len(text[:start].encode())
    return q.Finding(entity, part, q.TextRange(byte_start, byte_start + len(part.encode())),
                     q.TextRange(start, start + len(part)), detector_name, **extra)


def at(text, start, end, entity="EMAIL", detector_name="test", **extra):
    """A valid finding over code points start..end of an ASCII text."""
    return q.Finding(entity, text[start:end], q.TextRange(start, end), q.TextRange(start, end), detector_name, **extra)


def check_records(source, result):
    """Every record's ranges select what they claim, in the input and in the output."""
    out = result.text.encode()
    previous_end = 0
    for t in result.transformations:
        sb, sc, ob, oc = t.source_byte_range, t.source_codepoint_range, t.output_byte_range, t.output_codepoint_range
        assert source.encode()[sb.start:sb.end].decode() == source[sc.start:sc.end]
        assert out[ob.start:ob.end] == t.replacement.encode()
        assert result.text[oc.start:oc.end] == t.replacement
        assert sb.start >= previous_end
        previous_end = sb.end


def transformed(result):
    return [(t.entity_type, t.source_byte_range.start, t.source_byte_range.end, t.detector_name)
            for t in result.transformations]


def provider_error(call):
    with pytest.raises(q.QuilBayKeyProviderError) as err:
        call()
    e = err.value
    return e.code, e.reason, e.path, e.finding_index, str(e)


KEY_REQUIRED = "pseudonymization requires a runtime key provider"
TOKEN_REQUIRED = "tokenization requires a runtime token provider and request scope"


# ---- rewriting ----

PHONE_TEXT = "call 415-555-2671 now"


@pytest.mark.parametrize(
    "text, part, strategy, expected, output_bytes",
    [
        (PHONE_TEXT, "415-555-2671", REDACT, "call [PHONE] now", (5, 12)),
        (PHONE_TEXT, "415-555-2671", {"strategy": "remove"}, "call  now", (5, 5)),
        ("Hi Zoë!", "Zoë", {"strategy": "mask"}, "Hi ***!", (3, 6)),  # 4 bytes become 3
        ("Hi Zoë!", "Zoë", {"strategy": "mask", "reveal": {"direction": "first", "count": 1}}, "Hi Z**!", (3, 6)),
        ("Hi Zoë!", "Zoë", {"strategy": "mask", "reveal": {"direction": "last", "count": 1}}, "Hi **ë!", (3, 7)),
        ("Hi Zoë!", "Zoë", {"strategy": "mask", "reveal": {"direction": "last", "count": 5}}, "Hi Zoë!", (3, 7)),
        ("Hi Zoë!", "Zoë", {"strategy": "mask", "reveal": {"direction": "first", "count": 0}}, "Hi ***!", (3, 6)),
        ("Hi Zoë!", "Zoë", {"strategy": "mask", "character": "•"}, "Hi •••!", (3, 12)),
        ("a 🔒🔒 b", "🔒🔒", {"strategy": "mask", "character": "#", "reveal": {"direction": "last", "count": 2**64 - 1}},
         "a 🔒🔒 b", (2, 10)),
    ],
    ids=["redact", "remove", "mask", "mask-first", "mask-last", "mask-reveal-all", "mask-reveal-none",
         "mask-wide-char", "mask-huge-count"],
)
def test_strategies_rewrite_the_span(text, part, strategy, expected, output_bytes):
    result = q.transform(text, [span(text, part, "PHONE")], {"default": strategy})
    assert result.text == expected
    (t,) = result.transformations
    assert (t.output_byte_range.start, t.output_byte_range.end) == output_bytes
    assert t.strategy == strategy["strategy"]
    check_records(text, result)


def test_later_output_ranges_shift_with_earlier_replacements():
    text = "é A1 ü B22 ß C333 end"
    findings = [span(text, "C333", "C"), span(text, "A1", "A"), span(text, "B22", "B")]  # any input order
    config = {"default": REDACT, "overrides": {"B": {"strategy": "remove"}, "C": {"strategy": "mask", "character": "€"}}}
    result = q.transform(text, findings, config)
    assert result.text == "é [A] ü  ß €€€€ end"
    assert [(t.source_codepoint_range.start, t.output_codepoint_range.start, t.output_codepoint_range.end)
            for t in result.transformations] == [(2, 2, 5), (7, 8, 8), (13, 11, 15)]
    assert [t.source_byte_range.start for t in result.transformations] == [3, 9, 16]
    check_records(text, result)


def test_no_findings_leave_the_text_unchanged():
    result = q.transform("näive text", [], {"default": REDACT})
    assert (result.text, result.transformations) == ("näive text", [])


def test_record_copies_the_finding_and_names_the_strategy():
    text = "mail maria@example.org"
    f = span(text, "maria@example.org", detector_name="det", confidence=0.9, detector_version="2")
    (t,) = q.transform(text, [f], {"default": {"strategy": "mask", "character": "x"}}).transformations
    assert (t.entity_type, t.confidence, t.detector_name, t.detector_version) == ("EMAIL", f.confidence, "det", "2")
    assert (t.source_byte_range, t.source_codepoint_range) == (f.byte_range, f.codepoint_range)
    assert (t.strategy, t.replacement) == ("mask", "x" * 17)
    assert (t.key_ref, t.resolved_key_version, t.token_ref, t.resolved_token_version) == (None,) * 4
    assert "maria" not in repr(t)


# ---- selection ----

ALPHABET = "abcdefghijklmnopqrstuvwxyz"


@pytest.mark.parametrize(
    "findings, kept",
    [
        # duplicates (same entity type and span): one survives
        ([dict(s=0, e=5, detector_name="b"), dict(s=0, e=5, detector_name="a")], [(0, 5, "a")]),
        ([dict(s=0, e=5, detector_name="a", confidence=0.2), dict(s=0, e=5, detector_name="b", confidence=0.7)],
         [(0, 5, "b")]),
        ([dict(s=0, e=5, detector_name="a", detector_version="1"), dict(s=0, e=5, detector_name="a")], [(0, 5, "a")]),
        ([dict(s=0, e=5, detector_name="a", detector_version="2"), dict(s=0, e=5, detector_name="a",
                                                                       detector_version="1")], [(0, 5, "a1")]),
        # partial overlap: longer wins, then higher confidence, then the earlier start
        ([dict(s=0, e=10), dict(s=5, e=20, detector_name="long")], [(5, 20, "long")]),
        ([dict(s=0, e=10, confidence=0.1), dict(s=5, e=15, detector_name="sure", confidence=0.9)], [(5, 15, "sure")]),
        ([dict(s=5, e=15, detector_name="late"), dict(s=0, e=10, detector_name="early")], [(0, 10, "early")]),
        # nesting: the outer finding wins whatever the confidences
        ([dict(s=0, e=10, confidence=0.0), dict(s=2, e=5, detector_name="inner", confidence=1.0)], [(0, 10, "test")]),
        # touching findings do not overlap
        ([dict(s=0, e=5), dict(s=5, e=9, detector_name="next")], [(0, 5, "test"), (5, 9, "next")]),
        # a chain: dropping the middle one frees the third
        ([dict(s=0, e=6), dict(s=4, e=9, detector_name="mid"), dict(s=8, e=12, detector_name="end")],
         [(0, 6, "test"), (8, 12, "end")]),
    ],
    ids=["dup-detector-name", "dup-confidence", "dup-absent-version", "dup-smaller-version", "longer", "confidence", "earlier", "nested",
         "touching", "chain"],
)
def test_duplicates_and_overlaps_keep_the_preferred_finding(findings, kept):
    made = [at(ALPHABET, f.pop("s"), f.pop("e"), **f) for f in findings]
    result = q.transform(ALPHABET, made, {"default": REDACT})
    assert [(t.source_byte_range.start, t.source_byte_range.end, t.detector_name + (t.detector_version or ""))
            for t in result.transformations] == kept


def test_equal_spans_of_different_entity_types_prefer_the_smaller_name():
    result = q.transform(ALPHABET, [at(ALPHABET, 0, 4, "PHONE"), at(ALPHABET, 0, 4, "EMAIL")], {"default": REDACT})
    assert result.text == "[EMAIL]" + ALPHABET[4:]


MAIL = "write to Maria@Example.org or maria@example.org"


@pytest.mark.parametrize(
    "config, findings, kept",
    [
        ({"entities": ["PHONE"]}, [("Maria@Example.org", "EMAIL"), ("maria@example.org", "PHONE")], [30]),
        ({"allow": {"exact": {"EMAIL": ["maria@example.org"]}}},
         [("Maria@Example.org", "EMAIL"), ("maria@example.org", "EMAIL"), ("maria@example.org", "PHONE")], [9, 30]),
        ({"allow": {"regex": {"EMAIL": [{"pattern": r"maria@example\.org"}]}}},
         [("Maria@Example.org", "EMAIL"), ("maria@example.org", "EMAIL")], [9]),
        ({"allow": {"regex": {"EMAIL": [{"pattern": r"maria@example\.org", "case_sensitive": False}]}}},
         [("Maria@Example.org", "EMAIL"), ("maria@example.org", "EMAIL")], []),
        # whole-text match: a rule that matches a part of the text does not allowlist it
        ({"allow": {"regex": {"EMAIL": [{"pattern": "maria"}, {"pattern": "example.org"}]}}},
         [("maria@example.org", "EMAIL")], [30]),
        # an alternation stays between the anchors
        ({"allow": {"regex": {"EMAIL": [{"pattern": r"maria@|example\.org"}]}}}, [("maria@example.org", "EMAIL")], [30]),
        # a case-insensitive group next to a case-sensitive one
        ({"allow": {"regex": {"EMAIL": [{"pattern": "NOBODY", "case_sensitive": False},
                                        {"pattern": r"Maria@Example\.org"}]}}},
         [("Maria@Example.org", "EMAIL"), ("maria@example.org", "EMAIL")], [30]),
    ],
    ids=["restriction", "exact", "regex", "regex-ignoring-case", "regex-whole-text", "regex-alternation",
         "both-groups"],
)
def test_restriction_and_allowlists_drop_findings(config, findings, kept):
    made = [span(MAIL, part, entity, nth=MAIL.count(part) - 1) for part, entity in findings]
    result = q.transform(MAIL, made, {"default": REDACT, **config})
    assert [t.source_byte_range.start for t in result.transformations] == kept


def test_allowlisted_finding_does_not_suppress_an_overlapping_one():
    text = "id maria@example.org"
    config = {"default": REDACT, "allow": {"exact": {"EMAIL": ["maria@example.org"]}}}
    findings = [span(text, "maria@example.org", "EMAIL"), span(text, "example", "NAME")]
    assert q.transform(text, findings, config).text == "id maria@[NAME].org"


@pytest.mark.parametrize(
    "pattern",
    ["(a+)+b", "(a|aa)*c", "(a*)*(b|c)", "(?:a?){25}a{25}", "(.*a){20}", "((a|b)*[ab]{12}c)"],
)
def test_hostile_allowlist_patterns_match_long_texts(pattern):
    text = "a" * 200_000 + "!"
    config = {"default": REDACT, "allow": {"regex": {"X": [{"pattern": pattern}, {"pattern": pattern,
                                                                                  "case_sensitive": False}]}}}
    result = q.transform(text, [at(text, 0, len(text), "X")], config)
    assert result.text == "[X]"


# ---- errors ----


def test_every_finding_is_validated_even_when_not_transformed():
    text = "abc def"
    findings = [at(text, 0, 3, "EMAIL"), at(text, 4, 7, "OTHER"),
                q.Finding("OTHER", "def", q.TextRange(4, 7), q.TextRange(4, 7), "d", confidence=1.5)]
    config = {"default": REDACT, "entities": ["EMAIL"], "allow": {"exact": {"OTHER": ["def"]}}}
    with pytest.raises(q.QuilBayFindingError) as err:
        q.transform(text, findings, config)
    e = err.value
    assert (e.code, e.reason, e.path, e.finding_index) == ("invalid_finding", "invalid_confidence",
                                                           "/findings/2/confidence", 2)
    with pytest.raises(q.QuilBayConfigurationError):  # configuration errors come first
        q.transform(text, findings, {"default": {}})


@pytest.mark.parametrize(
    "config, findings, code, path",
    [
        ({"default": {"strategy": "pseudonymize", "key_ref": "k"}}, [("415-555-2671", "PHONE")],
         "key_provider_required", "/default/key_ref"),
        ({"default": REDACT, "overrides": {"EMAIL": {"strategy": "pseudonymize", "key_ref": "k"},
                                           "PHONE": {"strategy": "tokenize", "token_ref": "v"}}},
         [("415-555-2671", "PHONE"), ("a@b.io", "EMAIL")], "key_provider_required", "/overrides/EMAIL/key_ref"),
        # selectors are ordered by key reference, not by position
        ({"default": REDACT, "overrides": {"EMAIL": {"strategy": "pseudonymize", "key_ref": "b"},
                                           "PHONE": {"strategy": "pseudonymize", "key_ref": "a"}}},
         [("a@b.io", "EMAIL"), ("415-555-2671", "PHONE")], "key_provider_required", "/overrides/PHONE/key_ref"),
        # an absent version sorts before any version of the same reference
        ({"default": REDACT, "overrides": {"EMAIL": {"strategy": "pseudonymize", "key_ref": "a", "key_version": "2"},
                                           "PHONE": {"strategy": "pseudonymize", "key_ref": "a"}}},
         [("a@b.io", "EMAIL"), ("415-555-2671", "PHONE")], "key_provider_required", "/overrides/PHONE/key_ref"),
        # tokenized findings are reported in position order
        ({"default": {"strategy": "tokenize", "token_ref": "v"}, "overrides": {"a/b~": {"strategy": "tokenize",
                                                                                       "token_ref": "w"}}},
         [("415-555-2671", "PHONE"), ("a@b.io", "a/b~")], "token_provider_required", "/overrides/a~1b~0/token_ref"),
    ],
    ids=["pseudonymize-default", "keys-before-tokens", "selector-order", "absent-version-first", "token-position"],
)
def test_strategies_needing_a_provider_fail_without_one(config, findings, code, path):
    text = "mail a@b.io or call 415-555-2671"
    made = [span(text, part, entity) for part, entity in findings]
    message = KEY_REQUIRED if code == "key_provider_required" else TOKEN_REQUIRED
    assert provider_error(lambda: q.transform(text, made, config)) == (code, None, path, None, message)


def test_provider_strategies_without_selected_findings_need_nothing():
    text = "id maria@example.org"
    config = {"default": REDACT, "overrides": {"NAME": {"strategy": "pseudonymize", "key_ref": "k"},
                                               "USER": {"strategy": "tokenize", "token_ref": "v"}},
              "allow": {"exact": {"USER": ["maria"]}}}
    # NAME loses to the longer EMAIL, USER is allowlisted, PHONE does not occur
    findings = [span(text, "maria@example.org"), span(text, "example", "NAME"), span(text, "maria", "USER")]
    assert q.transform(text, findings, config).text == "id [EMAIL]"


# ---- scan_and_transform ----

SCANNED = "Reach maria@example.org or 415-555-2671."


def test_scan_and_transform_transforms_what_scan_finds():
    config = {"scan": {"entities": ["EMAIL", "PHONE"]},
              "transform": {"default": REDACT, "overrides": {"PHONE": {"strategy": "mask"}}}}
    result = q.scan_and_transform(SCANNED, config)
    assert result.text == "Reach [EMAIL] or ************."
    assert result == q.transform(SCANNED, q.scan(SCANNED, config["scan"]), config["transform"])
    assert q.scan_and_transform("no findings", {"transform": {"default": {"strategy": "tokenize", "token_ref": "v"}}}
                                ).text == "no findings"


def test_transformation_records_outlive_their_result():
    # The records read the result's own values; they must keep them alive, and every list of
    # them must be the caller's own.
    result = q.scan_and_transform(SCANNED, {"transform": {"default": REDACT}})
    records, again = result.transformations, result.transformations
    expected = [(t.entity_type, t.replacement, t.source_byte_range, t.output_byte_range) for t in records]
    records.pop()
    assert again == result.transformations and len(again) == len(records) + 1
    del result
    gc.collect()
    assert [(t.entity_type, t.replacement, t.source_byte_range, t.output_byte_range) for t in again] == expected
    assert again[0] == copy.deepcopy(again[0])


@pytest.mark.parametrize(
    "strategy, code, path",
    [({"strategy": "pseudonymize", "key_ref": "k"}, "key_provider_required", "/transform/default/key_ref"),
     ({"strategy": "tokenize", "token_ref": "v"}, "token_provider_required", "/transform/default/token_ref")],
)
def test_scan_and_transform_prefixes_provider_errors(strategy, code, path):
    config = {"transform": {"default": strategy}}
    message = KEY_REQUIRED if code == "key_provider_required" else TOKEN_REQUIRED
    assert provider_error(lambda: q.scan_and_transform(SCANNED, config)) == (code, None, path, None, message)


# ---- arguments and records ----


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: q.transform("t", "not findings", {"default": REDACT}), TypeError),
        (lambda: q.transform("t", [("EMAIL", "t")], {"default": REDACT}), TypeError),
        (lambda: q.transform(b"t", [], {"default": REDACT}), TypeError),
        (lambda: q.transform("t", []), TypeError),
        (lambda: q.scan_and_transform("t"), TypeError),
        (lambda: q.transform("\ud800", [], {"default": REDACT}), UnicodeEncodeError),
        (lambda: q.transform("t", [], {"default": {1: 2}}), q.QuilBayConfigurationError),
    ],
)
def test_argument_errors(call, error):
    with pytest.raises(error):
        call()


def test_arguments_by_keyword_and_findings_as_tuple():
    text = "a@b.io"
    result = q.transform(config={"default": REDACT}, findings=(span(text, text),), text=text)
    assert result.text == "[EMAIL]"
    with pytest.raises(q.QuilBayConfigurationError) as err:
        q.scan_and_transform(text=text, config=None)
    assert (err.value.reason, err.value.path) == ("invalid_type", "")


@pytest.mark.parametrize(
    "obj, signature, doc",
    [
        (q.transform, "(text, findings, config)", "Transform explicit findings without scanning implicitly."),
        (q.scan_and_transform, "(text, config)", "Scan text and transform the detected findings."),
    ],
)
def test_function_signatures(obj, signature, doc):
    assert (str(inspect.signature(obj)), obj.__doc__) == (signature, doc)


def test_module_lists_transform_names_in_order():
    names = [n for n in vars(q) if not n.startswith("__")]
    assert names.index("Finding") + 1 == names.index("Transformation") == names.index("TransformResult") - 1
    assert names[-2:] == ["transform", "scan_and_transform"]


@pytest.mark.parametrize(
    "cls, doc",
    [(q.Transformation, "One privacy transformation applied to source text."),
     (q.TransformResult, "Text and audit records produced by a transformation.")],
)
def test_result_classes_are_final_immutable_and_not_constructible(cls, doc):
    assert (cls.__module__, cls.__qualname__, cls.__doc__, cls.__bases__) == ("builtins", cls.__name__, doc, (object,))
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    result = q.transform(PHONE_TEXT, [span(PHONE_TEXT, "415-555-2671", "PHONE")], {"default": REDACT})
    instance = result if cls is q.TransformResult else result.transformations[0]
    with pytest.raises(AttributeError):
        instance.text = "x"
    with pytest.raises(AttributeError):
        instance.extra = 1
    with pytest.raises(TypeError):
        hash(instance)
    with pytest.raises(TypeError):
        _ = instance < instance


def test_result_equality_and_fresh_reads():
    args = (PHONE_TEXT, [span(PHONE_TEXT, "415-555-2671", "PHONE")], {"default": REDACT})
    first, second = q.transform(*args), q.transform(*args)
    assert first == second and not first != second and first is not second
    assert first != q.transform(PHONE_TEXT, [], {"default": REDACT})
    assert first != first.text and first.transformations[0] != first  # other types are never equal
    reads = first.transformations, first.transformations
    assert reads[0] == reads[1] and reads[0] is not reads[1] and reads[0][0] is not reads[1][0]
    reads[0].clear()
    assert len(first.transformations) == 1
    other = q.transform(PHONE_TEXT, [span(PHONE_TEXT, "415-555-2671", "PHONE")], {"default": {"strategy": "remove"}})
    assert first.transformations[0] != other.transformations[0]


# ---- selection agrees with its definition ----


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def prefer(a, b):
    """overlap_preference: negative when a is preferred."""
    (a0, a1), (b0, b1) = (a.byte_range.start, a.byte_range.end), (b.byte_range.start, b.byte_range.end)
    if a0 < b0 and a1 >= b1:
        return -1
    if a0 > b0 and a1 <= b1:
        return 1
    if a0 == b0 and a1 != b1:
        return -1 if a1 > b1 else 1
    keys = [
        (b1 - b0, a1 - a0),  # longer first
        (b.confidence, a.confidence) if a.confidence is not None and b.confidence is not None else (0, 0),
        (a.codepoint_range.start, b.codepoint_range.start),
        (a.entity_type, b.entity_type),
        (a.detector_name, b.detector_name),
        (a.detector_version is not None, b.detector_version is not None),
        (a.detector_version or "", b.detector_version or ""),
    ]
    for x, y in keys:
        if x != y:
            return -1 if x < y else 1
    return 0


def reference_selection(findings):
    """The specified procedure, written plainly: merge duplicates, sort, repeated selection."""
    merged = {}
    for f in findings:
        key = (f.entity_type, f.byte_range.start, f.byte_range.end)
        if key not in merged or prefer(f, merged[key]) < 0:
            merged[key] = f
    remaining = sorted(merged.values(), key=lambda f: (f.codepoint_range.start, f.codepoint_range.end, f.entity_type))
    kept = []
    while remaining:
        chosen = remaining[0]
        for f in remaining:
            if prefer(f, chosen) < 0:
                chosen = f
        kept.append(chosen)
        remaining = [f for f in remaining if f is not chosen and not (
            f.byte_range.start < chosen.byte_range.end and chosen.byte_range.start < f.byte_range.end)]
    kept.sort(key=lambda f: (f.byte_range.start, f.byte_range.end, f.entity_type))
    return [(f.entity_type, f.byte_range.start, f.byte_range.end, f.detector_name) for f in kept]


TEXT = "x" * 60
finding_fields = st.tuples(
    st.integers(0, 55), st.integers(1, 10), st.sampled_from(["EMAIL", "PHONE", "SSN"]), st.sampled_from(["a", "b"]),
    st.sampled_from([None, "1", "2"]), st.sampled_from([0.25, 0.5, 0.75]),
)


@settings(max_examples=400, deadline=None)
@given(fields=st.lists(finding_fields, max_size=30), confidences=st.sampled_from(["none", "all", "by-length", "mixed"]),
       coin=st.randoms(use_true_random=False))
def test_selection_matches_the_repeated_selection_definition(fields, confidences, coin):
    findings = []
    for start, length, entity, detector, version, confidence in fields:
        end = min(start + length, len(TEXT))
        with_confidence = {"none": False, "all": True, "by-length": (end - start) % 2 == 1,
                           "mixed": coin.random() < 0.5}[confidences]
        findings.append(at(TEXT, start, end, entity, detector, detector_version=version,
                           confidence=f32(confidence) if with_confidence else None))
    result = q.transform(TEXT, findings, {"default": REDACT})
    assert transformed(result) == reference_selection(findings)
    check_records(TEXT, result)
