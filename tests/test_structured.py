"""Structured documents: acceptance, leaf paths, field mapping, the structured scan configuration and the scan."""

import gc

import pytest

import quilbay_core as q

DATA_MESSAGE = "data must be a JSON object or array with finite numbers and safe integers"
OPTIONS_MESSAGE = "structured request options must be JSON-compatible"


def nested_lists(depth):
    doc = []
    for _ in range(depth - 1):
        doc = [doc]
    return doc


def self_containing():
    doc = []
    doc.append(doc)
    return doc


def paths(mappings):
    return [m.path for m in mappings]


def assert_config_error(err, reason, path, message):
    e = err.value
    assert (e.code, e.reason, e.path, e.finding_index) == ("invalid_configuration", reason, path, None)
    assert str(e) == message


@pytest.mark.parametrize(
    "data",
    [
        "a root string", 3, True, None,
        ("tuple",), {1: "int key"}, {"s": {1, 2}}, {"b": b"bytes"}, [object()],
        [float("nan")], {"x": float("inf")}, [2**53], [-(2**53) - 1], [1e16], [1.0e300], [2**64], [10**400],
        nested_lists(128), nested_lists(2000), self_containing(), ["\ud800"], {"\udfff": "key"},
    ],
    ids=[
        "root-str", "root-int", "root-bool", "root-none",
        "tuple", "int-key", "set", "bytes", "object",
        "nan", "inf", "2^53", "-2^53-1", "1e16", "1e300", "2^64", "10^400",
        "depth-128", "depth-2000", "cycle", "lone-surrogate", "lone-surrogate-key",
    ],
)
def test_unacceptable_documents_are_one_error(data):
    with pytest.raises(q.QuilBayConfigurationError) as err:
        q.scan_structured(data)
    assert_config_error(err, "invalid_type", "/data", DATA_MESSAGE)


@pytest.mark.parametrize(
    "data",
    [{}, [], nested_lists(127), [2**53 - 1, -(2**53 - 1), 0.5, 123.25, True, None]],
    ids=["empty-object", "empty-array", "depth-127", "safe-numbers"],
)
def test_acceptable_documents_scan_to_nothing(data):
    result = q.scan_structured(data)
    assert (result.findings, result.mappings) == ([], [])


def test_shared_containers_are_accepted():
    shared = {"first_name": "Ada"}
    assert paths(q.discover_fields([shared, shared])) == ["/0/first_name", "/1/first_name"]


def test_leaves_come_depth_first_in_key_order_with_escaped_paths():
    data = {"b": "x", "a": ["y", {"c": "z"}], "~": "t", "a/b": "u", "": "v", "n": 1}
    every = ["/", "/a/0", "/a/1/c", "/a~1b", "/b", "/~0"]
    mapped = q.discover_fields(data, {"mappings": {p: "PERSON" for p in reversed(every)}})
    assert paths(mapped) == every
    assert {(m.entity_type, m.source, m.rule) for m in mapped} == {("PERSON", "explicit_mapping", "explicit_mapping")}


@pytest.mark.parametrize(
    "key, rule",
    [
        ("first_name", "first_name"), ("FIRST_NAME", "first_name"), ("First_Name", "first_name"),
        ("firstName", "first_name"), ("FirstName", "first_name"), ("GivenName", "given_name"),
        ("lastName", "last_name"), ("FAMILY_NAME", "family_name"), ("fullName", "full_name"),
        ("Surname", "surname"), ("SURNAME", "surname"),
        ("firstname", None), ("FIRSTNAME", None), ("first-name", None), ("FirstNAME", None), ("surName", "surname"),
        ("name", None), ("first", None), (" first_name", None),
    ],
)
def test_alias_table(key, rule):
    mapped = q.discover_fields({key: "Ada"})
    assert [(m.path, m.source, m.rule) for m in mapped] == ([("/" + key, "field_alias", rule)] if rule else [])


@pytest.mark.parametrize(
    "data, config, expected",
    [
        # only string leaves under an alias key count, and only the leaf's own key
        ({"first_name": 3, "last_name": None, "surname": ["Lovelace"], "full_name": {"x": "y"}}, None, []),
        ({"person": {"nick": "Ada", "lastName": "L"}}, {"mappings": {"/person/nick": "PERSON"}},
         [("/person/lastName", "last_name"), ("/person/nick", "explicit_mapping")]),
        ({"first_name": "Ada", "nick": "A"}, {"discover_person": False, "mappings": {"/nick": "PERSON"}},
         [("/nick", "explicit_mapping")]),
        ({"first_name": "Ada", "last_name": "L"}, {"exclude": ["/first_name"]}, [("/last_name", "last_name")]),
        # an explicit mapping applies even to array elements and with discovery off
        (["Ada"], {"discover_person": False, "mappings": {"/0": "PERSON"}}, [("/0", "explicit_mapping")]),
        # paths that name nothing, or a non-string, are not errors
        ({"a": 1}, {"mappings": {"/a": "PERSON", "/missing": "PERSON"}, "exclude": ["/", "//", "/a/-"]}, []),
        ([{"lastName": "A"}, {"lastName": "B"}], {}, [("/0/lastName", "last_name"), ("/1/lastName", "last_name")]),
    ],
)
def test_field_mapping(data, config, expected):
    assert [(m.path, m.rule) for m in q.discover_fields(data, config)] == expected


def test_default_config_is_the_same_omitted_or_none():
    data = {"surname": "L", "nested": [{"givenName": "A"}]}
    assert paths(q.discover_fields(data)) == paths(q.discover_fields(data, None)) == ["/nested/0/givenName", "/surname"]


@pytest.mark.parametrize(
    "config, reason, path, message",
    [
        ([], "invalid_type", "", "structured scan configuration must be an object"),
        ({"entities": ["EMAIL"]}, "unknown_field", "/entities", "configuration contains an unknown field"),
        ({"zeta": 1, "alpha": 1}, "unknown_field", "/alpha", "configuration contains an unknown field"),
        ({"format": "SQL"}, "invalid_value", "/format", "scan format must be text, env, or sql"),
        ({"detect_uuid": "true"}, "invalid_type", "/detect_uuid", "detect_uuid must be a boolean"),
        ({"locale": 1}, "invalid_type", "/locale", "locale must be a string"),
        ({"locale": "  "}, "empty_value", "/locale", "scan locale must not be empty or whitespace-only"),
        ({"locale": "es"}, "invalid_value", "/locale", "unsupported scan locale"),
        ({"discover_person": 1}, "invalid_type", "/discover_person", "discover_person must be a boolean"),
        ({"mappings": []}, "invalid_type", "/mappings", "mappings must be an object"),
        ({"mappings": {"name": "PERSON"}}, "invalid_value", "/mappings/name",
         "field path must be a non-root RFC 6901 JSON Pointer"),
        ({"mappings": {"": "PERSON"}}, "invalid_value", "/mappings/",
         "field path must be a non-root RFC 6901 JSON Pointer"),
        ({"mappings": {"/a~2": "PERSON"}}, "invalid_value", "/mappings/~1a~02",
         "field path must be a non-root RFC 6901 JSON Pointer"),
        ({"mappings": {"/a~": "PERSON"}}, "invalid_value", "/mappings/~1a~0",
         "field path must be a non-root RFC 6901 JSON Pointer"),
        ({"mappings": {"/a": "EMAIL"}}, "invalid_value", "/mappings/~1a", "structured mappings currently support PERSON only"),
        ({"mappings": {"/a": 1}}, "invalid_type", "/mappings/~1a", "mapping entity must be a string"),
        ({"exclude": "/a"}, "invalid_type", "/exclude", "exclude must be an array"),
        ({"exclude": [1]}, "invalid_type", "/exclude/0", "excluded path must be a string"),
        ({"exclude": ["a"]}, "invalid_value", "/exclude/0", "field path must be a non-root RFC 6901 JSON Pointer"),
        ({"exclude": ["/a", "/a"]}, "duplicate_value", "/exclude/1", "excluded field paths must be unique"),
        ({"mappings": {"/a": "PERSON"}, "exclude": ["/a"]}, "invalid_value", "/exclude/0",
         "a field cannot be both explicitly mapped and excluded"),
        # precedence: format, detect_uuid, locale, discover_person, mappings, exclude
        ({"format": "x", "locale": "es"}, "invalid_value", "/format", "scan format must be text, env, or sql"),
        ({"locale": "es", "discover_person": 1}, "invalid_value", "/locale", "unsupported scan locale"),
        ({"mappings": {"a": "PERSON"}, "exclude": [1]}, "invalid_value", "/mappings/a",
         "field path must be a non-root RFC 6901 JSON Pointer"),
        # what the document conversion refuses becomes the options error
        (("tuple",), "invalid_type", "", OPTIONS_MESSAGE),
        ({"locale": float("nan")}, "invalid_type", "", OPTIONS_MESSAGE),
        ({1: "x"}, "invalid_type", "", OPTIONS_MESSAGE),
        ("text", "invalid_type", "", OPTIONS_MESSAGE),
    ],
)
@pytest.mark.parametrize("function", [q.discover_fields, q.scan_structured])
def test_structured_scan_config_rejects(function, config, reason, path, message):
    with pytest.raises(q.QuilBayConfigurationError) as err:
        function({"a": "x"}, config)
    assert_config_error(err, reason, path, message)


def test_document_error_wins_over_config_error():
    with pytest.raises(q.QuilBayConfigurationError) as err:
        q.scan_structured({"x": float("nan")}, {"bogus": 1})
    assert_config_error(err, "invalid_type", "/data", DATA_MESSAGE)


def summary(result):
    return [(f.path, f.finding.entity_type, f.finding.matched_text, f.finding.byte_range.start,
             f.finding.byte_range.end) for f in result.findings]


def test_findings_carry_leaf_paths_and_leaf_relative_ranges():
    data = {"notes": ["mail ann@example.com or bob@example.org", "cc cy@example.net"],
            "contact": {"email": "Reach Zoë at zoe@example.com please"}}
    assert summary(q.scan_structured(data)) == [
        ("/contact/email", "EMAIL", "zoe@example.com", 14, 29),
        ("/notes/0", "EMAIL", "ann@example.com", 5, 20),
        ("/notes/0", "EMAIL", "bob@example.org", 24, 39),
        ("/notes/1", "EMAIL", "cy@example.net", 3, 17),
    ]
    finding = q.scan_structured(data).findings[0].finding
    assert (finding.codepoint_range.start, finding.codepoint_range.end) == (13, 28)


@pytest.mark.parametrize(
    "key, value, expected",
    [
        ("Authorization", "Bearer abc.DEF-123==", [("BEARER_TOKEN", "abc.DEF-123==")]),
        ("AUTHORIZATION", "  bearer tok_1  ", [("BEARER_TOKEN", "tok_1")]),
        ("Authorization", "Basic abc", []),
        ("x-authorization", "Bearer abc", []),  # only the key itself counts
        ("token", "Bearer abc", []),
    ],
)
def test_authorization_values_are_checked_as_header_values(key, value, expected):
    found = q.scan_structured({key: value}).findings
    assert [(f.finding.entity_type, f.finding.matched_text) for f in found] == expected
    for f in found:
        start = value.index(f.finding.matched_text)
        assert (f.finding.byte_range.start, f.finding.byte_range.end) == (start, start + len(f.finding.matched_text))
        assert f.finding.detector_name == "quilbay-core/bearer-token"


@pytest.mark.parametrize(
    "value, byte_end, codepoint_end",
    [("Ada", 3, 3), ("Zoë", 4, 3), (" Ada ", 5, 5), ("", None, None), ("   ", None, None), ("\u3000", None, None)],
)
def test_mapped_leaves_yield_whole_value_person_findings(value, byte_end, codepoint_end):
    result = q.scan_structured({"first_name": value})
    assert [(m.path, m.entity_type, m.source, m.rule) for m in result.mappings] == [
        ("/first_name", "PERSON", "field_alias", "first_name")]
    if byte_end is None:
        assert result.findings == []
        return
    [item] = result.findings
    f = item.finding
    assert (item.path, f.entity_type, f.matched_text) == ("/first_name", "PERSON", value)
    assert (f.byte_range.start, f.byte_range.end, f.codepoint_range.start, f.codepoint_range.end) == (
        0, byte_end, 0, codepoint_end)
    assert (f.detector_name, f.detector_version, f.confidence) == ("quilbay-core/person/first_name", "0.4.4", None)


def test_findings_of_a_leaf_sort_by_span_then_entity_name():
    result = q.scan_structured({"full_name": "ann@example.com", "fullName": "Ann, ann@example.com"},
                               {"mappings": {"/fullName": "PERSON"}})
    assert [(f.path, f.finding.entity_type, f.finding.detector_name) for f in result.findings] == [
        ("/fullName", "PERSON", "quilbay-core/person/explicit_mapping"),
        ("/fullName", "EMAIL", "quilbay-core/email"),
        ("/full_name", "EMAIL", "quilbay-core/email"),  # same span as PERSON: the name decides
        ("/full_name", "PERSON", "quilbay-core/person/full_name"),
    ]


@pytest.mark.parametrize(
    "config, present",
    [(None, set()), ({"locale": "de"}, {"DE_IBAN"}), ({"detect_uuid": True}, {"UUID"})],
)
def test_scan_settings_reach_every_leaf(config, present):
    data = {"iban": ["DE89 3704 0044 0532 0130 00"], "id": {"v": "123e4567-e89b-12d3-a456-426614174000"}}
    assert {f.finding.entity_type for f in q.scan_structured(data, config).findings} == present


def test_results_are_fresh_objects():
    data = {"b": "ann@example.com", "a": {"first_name": "Ada"}}
    before = repr(data)
    result = q.scan_structured(data)
    assert result.findings is not result.findings and result.mappings is not result.mappings
    assert result.findings[0].finding is not result.findings[0].finding
    assert repr(data) == before


def test_findings_outlive_their_result():
    findings = q.scan_structured({"b": "ann@example.com", "a": {"first_name": "Ada"}}).findings
    gc.collect()
    assert [(f.path, f.finding.entity_type, f.finding.matched_text) for f in findings] == [
        ("/a/first_name", "PERSON", "Ada"), ("/b", "EMAIL", "ann@example.com")]


@pytest.mark.parametrize("name", ["FieldMapping", "StructuredScanResult", "StructuredTransformation",
                                  "StructuredTransformResult", "StructuredRestoration", "StructuredRestoreResult"])
def test_result_records_cannot_be_built_or_changed(name):
    cls = getattr(q, name)
    assert (cls.__module__, cls.__qualname__) == ("builtins", name)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_structured_finding_is_a_plain_immutable_record():
    finding = q.Finding("EMAIL", "a@b.co", q.TextRange(0, 6), q.TextRange(0, 6), "x")
    item = q.StructuredFinding(path="/a", finding=finding)
    assert (item.path, item.finding) == ("/a", finding)
    assert item.finding is not item.finding
    assert q.StructuredFinding.__text_signature__ == "(path, finding)"
    with pytest.raises(AttributeError):
        item.path = "/b"
    with pytest.raises(TypeError, match="path"):
        q.StructuredFinding(1, finding)
    with pytest.raises(TypeError, match="finding"):
        q.StructuredFinding("/a", "not a finding")
    assert item != q.StructuredFinding("/a", finding)  # identity equality
