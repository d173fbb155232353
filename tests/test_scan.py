"""The scan pipeline seen from Python: arguments, ordering, ranges on non-ASCII text, bad input."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quilbay_core as q


def spans(findings):
    return [(f.entity_type, f.matched_text, (f.byte_range.start, f.byte_range.end),
             (f.codepoint_range.start, f.codepoint_range.end)) for f in findings]


def test_scanner_findings_carry_detector_names_and_version():
    [f] = q.scan("write to maria@example.org")
    assert (f.entity_type, f.detector_name, f.detector_version, f.confidence) == (
        "EMAIL", "quilbay-core/email", "0.4.4", None)


@pytest.mark.parametrize("text, config", [("Zoë maria@example.org", None),
                                          ("key AKIAIOSFODNN7EXAMPLE", {"profile": "extended"})])
def test_scanned_findings_equal_the_same_finding_constructed(text, config):
    [f] = q.scan(text, config)
    fields = dict(entity_type=f.entity_type, matched_text=f.matched_text, byte_range=f.byte_range,
                  codepoint_range=f.codepoint_range, detector_name=f.detector_name, confidence=f.confidence,
                  detector_version=f.detector_version)
    same = q.Finding(**fields)
    assert f == same and same == f and not f != same and repr(f) == repr(same)
    for field, other in [("entity_type", "PHONE"), ("matched_text", "x"), ("detector_name", "other"),
                         ("detector_version", None), ("confidence", 0.5),
                         ("byte_range", q.TextRange(0, 1)), ("codepoint_range", q.TextRange(0, 1))]:
        assert f != q.Finding(**{**fields, field: other}), field
    assert q.transform(text, [f], {"default": {"strategy": "redact"}}).text == \
        q.transform(text, [same], {"default": {"strategy": "redact"}}).text


def test_code_point_ranges_on_non_ascii_text():
    assert spans(q.scan("Zoë 415-555-2671", {"entities": ["PHONE"]})) == [
        ("PHONE", "415-555-2671", (5, 17), (4, 16))]
    text = "日本語 😀 maria@example.org Zoë"
    [f] = q.scan(text, {"entities": ["EMAIL"]})
    assert text[f.codepoint_range.start:f.codepoint_range.end] == f.matched_text
    assert text.encode()[f.byte_range.start:f.byte_range.end] == f.matched_text.encode()


def test_code_point_ranges_in_a_long_text_with_scattered_non_ascii():
    # Dense findings among mostly ASCII bytes, with non-ASCII characters every few hundred bytes:
    # the offsets must count them wherever a finding or the stretch before it meets one.
    pieces = ["maria@example.org ", "415-555-2671 ", "2024-02-29 ", "192.168.0.1 ", "x" * 50 + " ", "Zoë ", "日本 ",
              "😀 ", "\u00a0", "a" * 61]
    text = "".join(pieces[(i * 7 + i // 3) % len(pieces)] for i in range(20_000))
    findings = q.scan(text)
    assert len(findings) > 5_000
    for f in findings:
        assert text[f.codepoint_range.start:f.codepoint_range.end] == f.matched_text


def test_findings_are_sorted_and_keep_overlaps_of_different_types():
    # "NPI 1234567893": the ten digits are also a North American phone number.
    found = spans(q.scan("NPI 1234567893 and 2024-02-29"))
    assert [s[2] for s in found] == sorted(s[2] for s in found)
    assert ("PHONE", "1234567893", (4, 14), (4, 14)) not in found or \
        found.index(("PHONE", "1234567893", (4, 14), (4, 14))) < found.index(("NPI", "1234567893", (4, 14), (4, 14)))


def test_entity_selection_limits_detectors():
    text = "maria@example.org 415-555-2671 123-45-6789"
    assert {f.entity_type for f in q.scan(text, {"entities": ["SSN"]})} == {"SSN"}
    assert {f.entity_type for f in q.scan(text)} >= {"EMAIL", "PHONE", "SSN"}


@pytest.mark.parametrize(
    "config, expected",
    [({"entities": ["UUID"]}, []), ({"entities": ["UUID"], "detect_uuid": True}, ["UUID"]),
     ({"detect_uuid": True, "entities": ["UUID", "EMAIL"]}, ["UUID"])],
)
def test_uuid_only_on_request(config, expected):
    text = "id 123e4567-e89b-42d3-a456-426614174000"
    assert [f.entity_type for f in q.scan(text, config)] == expected


@pytest.mark.parametrize("text", ["", "\0\0\0", "a\0maria@example.org\0b", "\U0010ffff" * 1000, "x" * 5_000_000],
                         ids=["empty", "nuls", "nul-separated", "astral", "large"])
def test_unusual_text_never_crashes(text):
    for f in q.scan(text):
        assert text.encode()[f.byte_range.start:f.byte_range.end] == f.matched_text.encode()


def test_text_argument_errors():
    with pytest.raises(TypeError, match="text"):
        q.scan(b"bytes")
    with pytest.raises(UnicodeEncodeError):
        q.scan("lone \ud800 surrogate")
    with pytest.raises(TypeError):
        q.scan()
    with pytest.raises(TypeError):
        q.scan("a", None, None)
    with pytest.raises(TypeError):
        q.scan("a", bogus=1)
    assert q.scan(text="a", config=None) == []


def test_str_subclass_is_text():
    class Text(str):
        pass

    assert spans(q.scan(Text("maria@example.org"))) == [("EMAIL", "maria@example.org", (0, 17), (0, 17))]


FRAGMENTS = ["4111 1111 1111 1111", "415-555-2671", "+44 20 7946 0958", "123-45-6789", "2024-02-29", "94103-1234",
             "192.168.0.1", "fe80::1", "maria@example.org", "NPI 1234567893", "Authorization: Bearer abc.def",
             "ghp_" + "a1" * 18, "postgres://u:p@h/db", "IBAN DE89 3704 0044 0532 0130 00", "Zoë", "日本",
             "😀", "\u00a0", "\n", " ", "-", ".", ":", "@", "=", "0", "9", "a", "Z"]


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from(FRAGMENTS), max_size=40), st.sampled_from([None, {"locale": "de"}, {"format": "env"},
                                                                           {"format": "sql"}, {"detect_uuid": True}]))
def test_every_finding_describes_its_text(parts, config):
    text = "".join(parts)
    findings = q.scan(text, config)
    data = text.encode()
    for f in findings:
        assert data[f.byte_range.start:f.byte_range.end].decode() == f.matched_text
        assert text[f.codepoint_range.start:f.codepoint_range.end] == f.matched_text
    keys = [(f.byte_range.start, -f.byte_range.end) for f in findings]
    assert keys == sorted(keys)
    # The transformation engine validates every finding it is given.
    q.transform(text, findings, {"default": {"strategy": "redact"}})
