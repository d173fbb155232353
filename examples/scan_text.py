"""Scan a few real-looking log lines and print what quilbay_core finds in them."""

import quilbay_core

LOG = """\
2024-06-29 22:09:21 INFO  user=maria.keller@example.org signed in from 192.168.10.24
2024-06-29 22:09:23 WARN  payment retry for card 4111 1111 1111 1111, callback +44 20 7946 0958
2024-06-29 22:09:25 DEBUG outbound request
    Authorization: Bearer 8f14e45fceea167a5a36dedd4bea2543
2024-06-29 22:09:26 ERROR db connect failed: postgres://app:s3cr3t-pw@db.internal.example:5432/orders
2024-06-29 22:09:27 INFO  Zoë called from (415) 555-2671 about SSN 123-45-6789, ZIP 94103-1234
"""


def main() -> None:
    findings = quilbay_core.scan(LOG)
    print(f"{len(findings)} findings in {len(LOG.encode())} bytes of log text\n")
    for f in findings:
        start, end = f.codepoint_range.start, f.codepoint_range.end
        print(f"{f.entity_type:<16} chars {start:>4}..{end:<4} {f.matched_text}")


if __name__ == "__main__":
    main()
