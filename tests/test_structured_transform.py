"""Structured transformation without providers: transform_structured and scan_and_transform_structured."""

import gc
import json
import weakref

import pytest
from hypothesis import given
from hypothesis import strategies as st

import quilbay_core as q

REDACT = {"default": {"strategy": "redact"}}
OPTIONS_MESSAGE = "structured request options must be JSON-compatible"


def finding(text, part, entity="SECRET", **extra):
    """A finding over the first occurrence of `part` in `text`, with both ranges."""
    start = text.index(part)
    byte_start = len(text[:start].encode())
    byte_end = byte_start + len(part.encode())
    return q.Finding(entity, part, q.TextRange(byte_start, byte_end), q.TextRange(start, start + len(part)),
                     "test/detector", **extra)


def on(data, path, part, entity="SECRET", **extra):
    value = data
    for token in path.split("/")[1:]:
        value = value[int(token)] if isinstance(value, list) else value[token]
    return q.StructuredFinding(path, finding(value, part, entity, **extra))


def audit(result):
    return [(t.path, t.transformation.entity_type, t.transformation.replacement,
             t.transformation.source_byte_range.start, t.transformation.output_byte_range.end)
            for t in result.transformations]


def test_leaves_are_rewritten_in_place_and_audited_in_leaf_order():
    data = {"c": "id 42 here", "b": 12.5, "a": "Zoë 7 and 8", "z": ["keep", "drop 9"]}
    findings = [on(data, "/z/1", "9"), on(data, "/c", "42"), on(data, "/a", "8"), on(data, "/a", "7")]
    result = q.transform_structured(data, findings, REDACT)
    assert result.data == {"a": "Zoë [SECRET] and [SECRET]", "b": 12.5, "c": "id [SECRET] here",
                           "z": ["keep", "drop [SECRET]"]}
    assert audit(result) == [("/a", "SECRET", "[SECRET]", 5, 13), ("/a", "SECRET", "[SECRET]", 11, 26),
                             ("/c", "SECRET", "[SECRET]", 3, 11), ("/z/1", "SECRET", "[SECRET]", 5, 13)]
    assert list(result.data) == ["a", "b", "c", "z"]


def test_result_data_is_new_and_shared_by_reads():
    data = {"z": {"y": "x 1"}, "a": [True, None, 3, 0.5]}
    result = q.transform_structured(data, [on(data, "/z/y", "1")], {"default": {"strategy": "mask"}})
    assert result.data is result.data
    assert result.data["z"] is not data["z"] and result.data["a"] is not data["a"]
    assert data == {"z": {"y": "x 1"}, "a": [True, None, 3, 0.5]}
    assert result.data == {"a": [True, None, 3, 0.5], "z": {"y": "x *"}}
    assert [type(v) for v in result.data["a"]] == [bool, type(None), int, float]
    result.data["z"]["y"] = "changed"
    assert data["z"]["y"] == "x 1"
    assert result.transformations is not result.transformations


def test_a_result_reachable_from_its_own_data_is_collected():
    class Marker:
        pass

    result = q.transform_structured({"a": "x"}, [], REDACT)
    marker = Marker()
    probe = weakref.ref(marker)
    result.data["cycle"] = (result, marker)
    del result, marker
    gc.collect()
    assert probe() is None


SAFE = 2**53 - 1
SCALARS = (st.none() | st.booleans() | st.integers(-SAFE, SAFE) | st.text()
           | st.floats(allow_nan=False, allow_infinity=False).filter(lambda x: x != int(x) or abs(x) <= SAFE))
DOCUMENTS = st.recursive(SCALARS, lambda inner: st.lists(inner, max_size=4) | st.dictionaries(st.text(), inner, max_size=4),
                         max_leaves=25).filter(lambda doc: isinstance(doc, (list, dict)))


@given(DOCUMENTS)
def test_documents_survive_the_round_trip_unchanged(doc):
    data = q.transform_structured(doc, [], REDACT).data
    assert data == doc
    assert json.dumps(data, sort_keys=True) == json.dumps(doc, sort_keys=True)  # int stays int, float stays float


def test_no_findings_copies_the_document():
    data = {"b": ["ann@example.com"], "a": "x"}
    result = q.transform_structured(data, (), REDACT)
    assert (result.data, result.transformations) == (data, [])
    assert list(result.data) == ["a", "b"]


def test_leaf_whose_findings_are_all_allowlisted_is_unchanged():
    data = {"a": "skip me", "b": "take me"}
    config = {"default": {"strategy": "redact"}, "allow": {"exact": {"SECRET": ["skip"]}}}
    result = q.transform_structured(data, [on(data, "/a", "skip"), on(data, "/b", "take")], config)
    assert result.data == {"a": "skip me", "b": "[SECRET] me"}
    assert [t.path for t in result.transformations] == ["/b"]


@pytest.mark.parametrize(
    "path",
    ["/missing", "/count", "", "a", "/list/01", "/list/-", "/list/1", "/list/+0", "/obj", "/obj/~2", "/s/0"],
    ids=["missing", "number", "root", "no-slash", "leading-zero", "dash", "past-end", "signed", "object",
         "bad-escape", "into-string"],
)
def test_finding_paths_must_select_a_string(path):
    data = {"count": 3, "list": ["x"], "obj": {"~2": "x"}, "s": "x"}
    bad = q.StructuredFinding(path, finding("x", "x"))
    with pytest.raises(q.QuilBayFindingError) as err:
        q.transform_structured(data, [on(data, "/s", "x"), bad], REDACT)
    e = err.value
    assert (e.code, e.reason, e.path, e.finding_index) == ("invalid_finding", "invalid_value", "/findings/1/path", 1)
    assert str(e) == "finding path must select an existing string value"


@pytest.mark.parametrize(
    "make, reason, field",
    [
        (lambda: q.Finding("SECRET", "x", q.TextRange(0, 9), q.TextRange(0, 9), "d"), "out_of_bounds", "byte_range"),
        (lambda: q.Finding("SECRET", "b", q.TextRange(1, 2), q.TextRange(0, 1), "d"), "inconsistent_ranges",
         "codepoint_range"),
        (lambda: q.Finding("SECRET", "B", q.TextRange(1, 2), q.TextRange(1, 2), "d"), "matched_text_mismatch",
         "matched_text"),
        (lambda: finding("ab", "b", confidence=1.5), "invalid_confidence", "confidence"),
    ],
)
def test_invalid_findings_point_into_the_finding_member(make, reason, field):
    data = {"v": "ab", "w": "ab"}
    findings = [on(data, "/w", "a"), q.StructuredFinding("/v", make())]
    with pytest.raises(q.QuilBayFindingError) as err:
        q.transform_structured(data, findings, REDACT)
    e = err.value
    assert (e.code, e.reason, e.path, e.finding_index) == ("invalid_finding", reason, f"/findings/1/finding/{field}", 1)


def test_every_finding_is_validated_before_any_key_is_needed():
    data = {"a": "x", "b": "y"}
    findings = [on(data, "/a", "x"), q.StructuredFinding("/b", finding("y", "y", confidence=2.0))]
    with pytest.raises(q.QuilBayFindingError):
        q.transform_structured(data, findings, {"default": {"strategy": "pseudonymize", "key_ref": "k"}})


@pytest.mark.parametrize(
    "config, code, path",
    [
        ({"default": {"strategy": "pseudonymize", "key_ref": "k"}}, "key_provider_required", "/default/key_ref"),
        ({"default": {"strategy": "tokenize", "token_ref": "t"}}, "token_provider_required", "/default/token_ref"),
        ({"default": {"strategy": "redact"}, "overrides": {"a/b": {"strategy": "pseudonymize", "key_ref": "k"}}},
         "key_provider_required", "/overrides/a~1b/key_ref"),
    ],
)
def test_provider_strategies_need_the_manager(config, code, path):
    data = {"x": ["one"], "y": "two"}
    findings = [on(data, "/y", "two", "a/b"), on(data, "/x/0", "one", "a/b")]
    with pytest.raises(q.QuilBayKeyProviderError) as err:
        q.transform_structured(data, findings, config)
    e = err.value
    assert (e.code, e.reason, e.path, e.finding_index) == (code, None, path, None)


def test_provider_strategies_for_absent_entities_need_nothing():
    data = {"y": "two"}
    config = {"default": {"strategy": "redact"}, "overrides": {"EMAIL": {"strategy": "pseudonymize", "key_ref": "k"}}}
    assert q.transform_structured(data, [on(data, "/y", "two")], config).data == {"y": "[SECRET]"}


@pytest.mark.parametrize(
    "findings, config, error, attrs",
    [
        ("not a list", REDACT, TypeError, None),
        ([finding("x", "x")], REDACT, TypeError, None),  # a plain Finding is not a StructuredFinding
        ([], None, q.QuilBayConfigurationError, ("invalid_type", "", OPTIONS_MESSAGE)),
        ([], ("tuple",), q.QuilBayConfigurationError, ("invalid_type", "", OPTIONS_MESSAGE)),
        ([], {"default": {"strategy": "Redact"}}, q.QuilBayConfigurationError,
         ("invalid_value", "/default/strategy", "strategy must be redact, mask, remove, pseudonymize, or tokenize")),
    ],
    ids=["str-findings", "plain-finding", "none-config", "tuple-config", "bad-strategy"],
)
def test_transform_structured_argument_errors(findings, config, error, attrs):
    with pytest.raises(error) as err:
        q.transform_structured({"a": "x"}, findings, config)
    if attrs:
        assert (err.value.reason, err.value.path, str(err.value)) == attrs


def test_transform_structured_reports_document_before_config():
    with pytest.raises(q.QuilBayConfigurationError) as err:
        q.transform_structured(("tuple",), [], None)
    assert err.value.path == "/data"


def test_scan_and_transform_redacts_what_the_scan_finds():
    data = {"contact": {"email": "write to ann@example.com", "first_name": "Ada"}, "n": [1, "x"]}
    result = q.scan_and_transform_structured(data, {"transform": REDACT})
    assert result.data == {"contact": {"email": "write to [EMAIL]", "first_name": "[PERSON]"}, "n": [1, "x"]}
    assert [(t.path, t.transformation.detector_name) for t in result.transformations] == [
        ("/contact/email", "quilbay-core/email"), ("/contact/first_name", "quilbay-core/person/first_name")]


def test_scan_and_transform_passes_scan_settings():
    data = {"name": "Ada", "surname": "Lovelace"}
    config = {"scan": {"discover_person": False, "mappings": {"/name": "PERSON"}}, "transform": REDACT}
    assert q.scan_and_transform_structured(data, config).data == {"name": "[PERSON]", "surname": "Lovelace"}


@pytest.mark.parametrize(
    "config, error, code, reason, path, message",
    [
        ([], q.QuilBayConfigurationError, "invalid_configuration", "invalid_type", "",
         "scan-and-transform configuration must be an object"),
        ({"transform": REDACT, "extra": 1}, q.QuilBayConfigurationError, "invalid_configuration", "unknown_field",
         "/extra", "configuration contains an unknown field"),
        ({}, q.QuilBayConfigurationError, "invalid_configuration", "missing_field", "/transform",
         "transformation configuration is required"),
        ({"transform": {}}, q.QuilBayConfigurationError, "invalid_configuration", "missing_field",
         "/transform/default", "transformation configuration requires default"),
        ({"transform": [], "scan": {"bogus": 1}}, q.QuilBayConfigurationError, "invalid_configuration",
         "unknown_field", "/scan/bogus", "configuration contains an unknown field"),
        ({"transform": REDACT, "scan": {"locale": 1}}, q.QuilBayConfigurationError, "invalid_configuration",
         "invalid_type", "/scan/locale", "locale must be a string"),
        (None, q.QuilBayConfigurationError, "invalid_configuration", "invalid_type", "", OPTIONS_MESSAGE),
        ({"transform": {"default": {"strategy": "pseudonymize", "key_ref": "k"}}}, q.QuilBayKeyProviderError,
         "key_provider_required", None, "/transform/default/key_ref", "pseudonymization requires a runtime key provider"),
        ({"transform": {"default": {"strategy": "tokenize", "token_ref": "t"}}}, q.QuilBayKeyProviderError,
         "token_provider_required", None, "/transform/default/token_ref",
         "tokenization requires a runtime token provider and request scope"),
    ],
    ids=["not-object", "unknown-key", "no-transform", "no-default", "scan-first", "scan-locale", "none",
         "needs-key", "needs-token"],
)
def test_scan_and_transform_errors(config, error, code, reason, path, message):
    with pytest.raises(error) as err:
        q.scan_and_transform_structured({"a": "ann@example.com"}, config)
    e = err.value
    assert (e.code, e.reason, e.path, e.finding_index, str(e)) == (code, reason, path, None, message)


def test_scan_and_transform_reports_document_before_config():
    with pytest.raises(q.QuilBayConfigurationError) as err:
        q.scan_and_transform_structured([float("inf")], {"transform": {}})
    assert err.value.path == "/data"
