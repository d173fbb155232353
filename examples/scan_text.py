"""Scan real-looking log lines and a customer record, then rewrite what was found."""

from __future__ import annotations

from typing import TYPE_CHECKING

import quilbay_core

if TYPE_CHECKING:
    from quilbay_core import TransformationConfig

LOG = """\
2024-06-29 22:09:21 INFO  user=maria.keller@example.org signed in from 192.168.10.24
2024-06-29 22:09:23 WARN  callback +44 20 7946 0958 after payment retry for card 4111 1111 1111 1111
2024-06-29 22:09:25 DEBUG outbound request
    Authorization: Bearer 8f14e45fceea167a5a36dedd4bea2543
2024-06-29 22:09:26 ERROR db connect failed: postgres://app:s3cr3t-pw@db.internal.example:5432/orders
2024-06-29 22:09:27 INFO  Zoë called from (415) 555-2671 about SSN 123-45-6789, ZIP 94103-1234
"""


CUSTOMER = {
    "first_name": "Maria",
    "lastName": "Keller",
    "contact": {"email": "maria.keller@example.org", "phone": "+49 30 1234567"},
    "notes": ["IBAN DE89 3704 0044 0532 0130 00 confirmed", "prefers e-mail"],
    "headers": {"Authorization": "Bearer 8f14e45fceea167a5a36dedd4bea2543"},
}

# Credentials disappear, contact data is masked keeping the last four characters, the rest is
# replaced by its entity type.
POLICY: TransformationConfig = {
    "default": {"strategy": "redact"},
    "overrides": {
        "API_KEY": {"strategy": "remove"},
        "BEARER_TOKEN": {"strategy": "remove"},
        "CREDENTIAL_URI": {"strategy": "remove"},
        "PHONE": {"strategy": "mask", "reveal": {"direction": "last", "count": 4}},
        "CREDIT_CARD": {"strategy": "mask", "reveal": {"direction": "last", "count": 4}},
    },
}


def main() -> None:
    findings = quilbay_core.scan(LOG)
    print(f"{len(findings)} findings in {len(LOG.encode())} bytes of log text\n")
    for f in findings:
        start, end = f.codepoint_range.start, f.codepoint_range.end
        print(f"{f.entity_type:<16} chars {start:>4}..{end:<4} {f.matched_text}")

    result = quilbay_core.scan_and_transform(LOG, {"transform": POLICY})
    print(f"\nRewritten ({len(result.transformations)} spans):\n{result.text}")

    structured = quilbay_core.scan_and_transform_structured(
        CUSTOMER, {"scan": {"locale": "de"}, "transform": POLICY})
    print("Customer record after rewriting:")
    for record in structured.transformations:
        t = record.transformation
        print(f"  {record.path:<24} {t.entity_type:<14} {t.strategy:<7} -> {t.replacement}")
    print(f"  {structured.data}")


if __name__ == "__main__":
    main()
