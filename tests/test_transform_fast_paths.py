"""Findings are validated without a text index on ASCII text, and scan_and_transform skips
validation of the scanner's own findings; neither shortcut may change a result or an error."""
import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quilbay_core as q

REDACT = {"strategy": "redact"}


def finding(matched, byte_range, codepoint_range, confidence=None):
    return q.Finding("EMAIL", matched, q.TextRange(*byte_range), q.TextRange(*codepoint_range), "d", confidence)


# Each case lies inside "abcdef", so it must fail the same way on the ASCII text and on the same
# text followed by a two-byte character (which takes the text-index road).
@pytest.mark.parametrize("text", ["abcdef", "abcdef\u00e9"])
@pytest.mark.parametrize(
    "bad, reason, field",
    [
        (finding("", (3, 3), (3, 3)), "invalid_value", "byte_range"),
        (finding("abc", (3, 1), (0, 3)), "invalid_value", "byte_range"),
        (finding("abc", (2, 12), (2, 12)), "out_of_bounds", "byte_range"),
        (finding("abc", (0, 3), (3, 3)), "invalid_value", "codepoint_range"),
        (finding("abc", (0, 3), (0, 12), confidence=2.0), "out_of_bounds", "codepoint_range"),
        (finding("abc", (0, 3), (1, 4)), "inconsistent_ranges", "codepoint_range"),
        (finding("xyz", (0, 3), (0, 3), confidence=math.nan), "matched_text_mismatch", "matched_text"),
        (finding("abc", (0, 3), (0, 3), confidence=math.inf), "invalid_confidence", "confidence"),
        (finding("abc", (0, 3), (0, 3), confidence=-0.5), "invalid_confidence", "confidence"),
    ],
)
def test_invalid_findings_fail_alike_on_ascii_and_other_text(text, bad, reason, field):
    findings = [finding("bcd", (1, 4), (1, 4)), bad, finding("", (0, 0), (0, 0))]
    with pytest.raises(q.QuilBayFindingError) as err:
        q.transform(text, findings, {"default": REDACT})
    e = err.value
    assert (e.code, e.reason, e.path, e.finding_index) == ("invalid_finding", reason, f"/findings/1/{field}", 1)


PIECES = ["maria@example.org", "415-555-2671", "10.0.0.1", "123-45-6789", "4111 1111 1111 1111",
          "Grüße ", "straße@example.de", " ", "\n", "x", "2024-01-31", "Bearer abc.def.ghi", "é"]


@settings(max_examples=60, deadline=None)
@given(st.lists(st.sampled_from(PIECES), max_size=30),
       st.sampled_from([{"default": REDACT},
                        {"default": {"strategy": "mask", "reveal": {"direction": "last", "count": 2}},
                         "overrides": {"EMAIL": {"strategy": "remove"}}},
                        {"default": REDACT, "entities": ["EMAIL", "PHONE"],
                         "allow": {"exact": {"EMAIL": ["maria@example.org"]}}}]))
def test_scan_and_transform_equals_transform_of_the_scan(pieces, transform):
    text = "".join(pieces)
    expected = q.transform(text, q.scan(text), transform)
    result = q.scan_and_transform(text, {"transform": transform})
    assert result == expected
