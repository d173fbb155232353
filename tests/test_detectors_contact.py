"""Contact, financial, date, ZIP and IP detectors seen through scan: one table per entity type.
"""

import pytest



from detector_cases import check, scan_one


FULLWIDTH_PHONE = "".join(chr(ord(c) + 0xFEE0) if c.isdigit() else c for c in "555-234-5678")


@pytest.mark.parametrize("text, parts", [
    ("555-234-5678", ["555-234-5678"]),
    ("call (555) 234-5678 now", ["(555) 234-5678"]),
    ("1 555 234 5678", ["1 555 234 5678"]),
    ("555.234.5678; 1-800-234-5678", ["555.234.5678", "1-800-234-5678"]),
    ("+1 (555) 234-5678", ["+1 (555) 234-5678"]),
    ("+44 20 7946 0958", ["+44 20 7946 0958"]),
    ("555\u00a0234\u30005678", ["555\u00a0234\u30005678"]),
    ("é555-234-5678", ["555-234-5678"]),
    ("555-123-4567", []),
    ("155-234-5678", []),
    ("1-800-123-4567", []),
    ("a555-234-5678", []),
    ("555-234-56789", []),
    ("+123456", []),
    ("+1234567890123456", []),
    (FULLWIDTH_PHONE, []),
], ids=["dashed", "parenthesised-area", "country-code-spaces", "dots-and-11-digit", "plus-one",
        "international", "unicode-white-space-separators", "non-ascii-letter-is-a-separator",
        "exchange-starts-with-1", "area-starts-with-1", "11-digit-exchange-starts-with-1",
        "letter-before", "digit-after-is-not-searched-again", "international-too-short",
        "international-too-long", "fullwidth-digits-not-counted"])
def test_phone(text, parts):
    check(text, "PHONE", parts)


@pytest.mark.parametrize("text, parts", [
    ("write to John.Doe@Mail.Example.COM today", ["John.Doe@Mail.Example.COM"]),
    ("<x+tag@sub-domain.example.org>", ["x+tag@sub-domain.example.org"]),
    ("a@example.org, b@example.org.", ["a@example.org", "b@example.org"]),
    ("ma\u212aria@example.org", ["ma\u212aria@example.org"]),
    ("müller@example.org", ["ller@example.org"]),
    ("xa@example.org9", ["xa@example.org"]),
    ("user@localhost", []),
    ("a@example.c", []),
    ("a@-example.com", []),
    ("a@example-.com", []),
], ids=["mixed-case-dotted", "plus-and-hyphenated-domain", "two-and-trailing-dot",
        "kelvin-sign-folds-to-k", "non-ascii-letter-ends-local-part", "no-boundary-filter",
        "domain-without-dot", "one-letter-top-label", "label-starts-with-hyphen", "label-ends-with-hyphen"])
def test_email(text, parts):
    check(text, "EMAIL", parts)


@pytest.mark.parametrize("text, parts", [
    ("123-45-6789; 123456789", ["123-45-6789", "123456789"]),
    ("ssn 899-99-9999.", ["899-99-9999"]),
    ("日本 123-45-6789", ["123-45-6789"]),
    ("666-12-3456 900-12-3456 000-12-3456", []),
    ("123-00-4567 123-45-0000", []),
    ("123-45-67890", []),
    ("1234567890", []),
    ("123 45 6789", []),
    ("123-456789", []),
    ("x123-45-6789", []),
], ids=["dashed-and-plain", "highest-area", "after-non-ascii", "bad-areas", "zero-group-or-serial",
        "digit-after-dashed", "ten-digits", "spaces", "mixed-separators", "letter-before"])
def test_ssn(text, parts):
    check(text, "SSN", parts)


@pytest.mark.parametrize("text, parts", [
    ("4111 1111 1111 1111; 4111-1111-1111-1111", ["4111 1111 1111 1111", "4111-1111-1111-1111"]),
    ("card 4111111111111111- then", ["4111111111111111"]),
    ("378282246310005; 2221000000000009; 6011000000000004", ["378282246310005", "2221000000000009", "6011000000000004"]),
    ("4000000000006; 4000000000000000006", ["4000000000006", "4000000000000000006"]),
    ("1.4111 1111 1111 1111", ["4111 1111 1111 1111"]),
    ("€ 4111111111111111", ["4111111111111111"]),
    ("4111111111111112", []),
    ("4111  1111 1111 1111", []),
    ("1.4111111111111111", []),
    ("12,4111111111111111", []),
    ("40000000000000000002", []),
    ("4111111111111111a", []),
    ("400000000002", []),
    ("1000000000000008; 3500000000000006", []),
], ids=["spaces-and-dashes", "trailing-separator-left-out", "issuers", "13-and-19-digits",
        "grouped-after-decimal-point", "after-non-ascii", "luhn-fails", "double-space-ends-run",
        "continues-decimal", "continues-grouped-number", "twenty-digits", "letter-after", "twelve-digits",
        "unknown-issuers"])
def test_credit_card(text, parts):
    check(text, "CREDIT_CARD", parts)


def test_credit_card_never_inside_long_digit_runs():
    # A valid card number at every offset of the run: none may be reported.
    run = "4111111111111111" * 20
    assert scan_one(run, "CREDIT_CARD") == []


@pytest.mark.parametrize("text, parts", [
    ("2024-02-29; 02/29/2024; 02-29-2024", ["2024-02-29", "02/29/2024", "02-29-2024"]),
    ("February 29, 2024; Feb 9, 2024", ["February 29, 2024", "Feb 9, 2024"]),
    ("MARCH 5, 2024 and mar 05, 2024", ["MARCH 5, 2024", "mar 05, 2024"]),
    ("2000-02-29 sept. Dec 31, 1999.", ["2000-02-29", "Dec 31, 1999"]),
    ("éMarch 5, 2024", ["March 5, 2024"]),
    ("2023-02-29 1900-02-29 04/31/2024", []),
    ("13/01/2024 0999-01-01 00/10/2024", []),
    ("March 5 2024", []),
    ("Sept 5, 2024", []),
    ("March 123, 2024", []),
    ("Mayo 5, 2024", []),
    ("02/29-2024", []),
    ("2024-02-290", []),
    ("x2024-02-29", []),
    ("29.02.2024 29/02/2024", []),
], ids=["numeric-forms", "month-names", "any-case", "leap-century-and-abbreviation", "non-ascii-before",
        "not-leap-or-day-past-month-end", "bad-month-or-year", "no-comma", "abbreviation-not-in-table",
        "three-digit-day", "name-followed-by-letter", "mixed-separators", "digit-after", "letter-before",
        "day-first"])
def test_date(text, parts):
    check(text, "DATE", parts)


@pytest.mark.parametrize("text, parts", [
    ("12345; 12345-6789", ["12345", "12345-6789"]),
    ("ZIP 02134.", ["02134"]),
    ("12345-67", []),
    ("123456", []),
    ("12345-", []),
    ("12345-abcd", []),
], ids=["five-and-plus-four", "leading-zero", "short-plus-four", "six-digits", "dash-at-end", "dash-then-letters"])
def test_zip_code(text, parts):
    check(text, "ZIP_CODE", parts)


@pytest.mark.parametrize("text, parts", [
    ("192.168.1.1", ["192.168.1.1"]),
    ("net 10.0.0.0/8, host 1.2.3.4.", ["10.0.0.0", "1.2.3.4"]),
    ("2001:db8::1; ::1", ["2001:db8::1", "::1"]),
    ("2001:0DB8:0000:0000:0000:ff00:0042:8329", ["2001:0DB8:0000:0000:0000:ff00:0042:8329"]),
    ("[2001:db8::1]:443", ["2001:db8::1"]),
    ("fe80::1%eth0", ["fe80::1"]),
    ("::ffff:192.168.0.1", ["::ffff:192"]),
    ("ü1.2.3.4", ["1.2.3.4"]),
    ("a:::1", ["::1"]),
    ("a::b::c", ["b::c"]),
    ("a:b:c:d:e:f:1:2:3:4", ["c:d:e:f:1:2:3:4"]),
    ("1:2:3:4:5:6::7:8:9", ["3:4:5:6::7:8:9"]),
    ("256.1.1.1 01.2.3.4", []),
    ("1.2.3.4.5", []),
    ("x1.2.3.4 1.2.3.4a", []),
    ("1.2.3.1234", []),
    ("12:30 00:1A:2B:3C:4D:5E", []),
    ("std::vector", []),
], ids=["ipv4", "prefix-length-and-sentence-end", "ipv6-compressed", "ipv6-full", "ipv6-bracketed-with-port",
        "zone-left-out", "embedded-ipv4-ends-at-dot", "non-ascii-before",
        "later-start-inside-one-run", "later-start-with-its-own-double-colon", "later-start-with-seven-colons",
        "later-start-past-too-many-groups", "octet-range-and-leading-zero",
        "longer-dotted-number", "letter-before-or-after", "four-digit-octet", "not-ipv6", "scope-operator"])
def test_ip_address(text, parts):
    check(text, "IP_ADDRESS", parts)
