"""Shared by the detector tables: scan for one entity type and compare with the expected parts.

Each row lists the texts the detector must report, in order; the byte and code-point ranges are
derived from the position of each expected text in the input, so rows keep them unambiguous.
"""

import quilbay_core as q


def scan_one(text, entity, **config):
    return [(f.entity_type, f.matched_text, (f.byte_range.start, f.byte_range.end),
             (f.codepoint_range.start, f.codepoint_range.end))
            for f in q.scan(text, {"entities": [entity], **config})]


def expected_spans(text, entity, parts):
    spans, cursor = [], 0
    for part in parts:
        at = text.index(part, cursor)
        start = len(text[:at].encode())
        spans.append((entity, part, (start, start + len(part.encode())), (at, at + len(part))))
        cursor = at + len(part)
    return spans


def check(text, entity, parts, **config):
    assert scan_one(text, entity, **config) == expected_spans(text, entity, parts)
