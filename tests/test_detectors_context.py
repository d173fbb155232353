"""Context-anchored detectors seen through scan: NPI and routing numbers after their keywords,
UUIDs on request, and e-mail addresses in env and SQL layouts.
"""

import pytest



from detector_cases import check


@pytest.mark.parametrize("text, parts", [
    ("NPI: 1234567893; npi#1234567893", ["1234567893", "1234567893"]),
    ("National Provider Identifier 1234567893", ["1234567893"]),
    ("national \t provider identifier - 1234567893.", ["1234567893"]),
    ("Zoë National\u00a0Provider\u202fIdentifier\u00a0:\u00a01234567893", ["1234567893"]),
    ("NPI1234567893", []),
    ("NPI 12345678901", []),
    ("xNPI 1234567893", []),
    ("1234567893", []),
    ("NPI :# 1234567893", []),
    ("NPI\n1234567893 NPI\u30001234567893", []),
    ("NationalProvider Identifier 1234567893", []),
], ids=["colon-and-hash", "long-keyword", "any-case-separator-runs", "unicode-separators",
        "digits-touch-keyword", "eleven-digits", "letter-before-keyword", "no-keyword",
        "two-punctuation-marks", "separator-class-is-exact", "keyword-words-need-separators"])
def test_npi(text, parts):
    check(text, "NPI", parts)


@pytest.mark.parametrize("text, parts", [
    ("routing number: 021000021", ["021000021"]),
    ("ABA 021000021; Routing-021000021", ["021000021", "021000021"]),
    ("aba routing number #021000021", ["021000021"]),
    ("routing\u00a0021000021", ["021000021"]),
    ("routing 0210000210", []),
    ("routing numbers 021000021", []),
    ("rerouting 021000021", []),
], ids=["routing-number", "aba-and-dash", "long-keyword-any-case", "no-break-space",
        "ten-digits", "plural-keyword", "keyword-inside-word"])
def test_us_routing_number(text, parts):
    check(text, "US_ROUTING_NUMBER", parts)


UUID = "123e4567-e89b-42d3-8456-426614174000"


@pytest.mark.parametrize("text, parts", [
    (f"id {UUID}.", [UUID]),
    (UUID.upper(), [UUID.upper()]),
    ("{" + UUID.replace("-42d3-8", "-82d3-b") + "}", [UUID.replace("-42d3-8", "-82d3-b")]),
    (f"ü{UUID}", [UUID]),
    (f"{UUID} {UUID}", [UUID, UUID]),
    (UUID.replace("-42d3-", "-02d3-"), []),
    (UUID.replace("-42d3-", "-92d3-"), []),
    (UUID.replace("-8456-", "-c456-"), []),
    (f"-{UUID} _{UUID} {UUID}x", []),
    (UUID.replace("-", ""), []),
    (UUID[:-1] + "g", []),
], ids=["lower", "upper", "version-8-variant-b", "non-ascii-before", "two", "version-0", "version-9",
        "variant-c", "joined-to-identifier", "no-dashes", "non-hex"])
def test_uuid(text, parts):
    check(text, "UUID", parts, detect_uuid=True)


ADDR = "maria@example.org"


@pytest.mark.parametrize("fmt, text, parts", [
    ("text", f"KEY={ADDR}", [f"KEY={ADDR}"]),
    ("env", f"KEY={ADDR}", [ADDR]),
    ("env", f'KEY="{ADDR}"\nexport  OTHER = \'b@example.org\' # c@example.org',
     [ADDR, "b@example.org", "c@example.org"]),
    ("env", f"#{ADDR}\n  # b@example.org\r\nKEY=#c@example.org\r\n", [ADDR, "b@example.org", "c@example.org"]),
    ("env", f"KEY=x#{ADDR} # b@example.org", [f"x#{ADDR}", "b@example.org"]),
    ("env", f'KEY="line one\nline {ADDR}" # b@example.org\nK2=c@example.org',
     [ADDR, "b@example.org", "c@example.org"]),
    ("env", 'KEY="a\\" #b@example.org"', ["#b@example.org"]),
    ("env", f"KEY='{ADDR}\nOTHER=b@example.org", [ADDR, "OTHER=b@example.org"]),
    ("env", f"1KEY={ADDR}", [f"1KEY={ADDR}"]),
    ("env", f"Zoë={ADDR}", [f"={ADDR}"]),
    ("text", f"VALUES ('{ADDR}')", [f"'{ADDR}"]),
    ("sql", f"VALUES ('{ADDR}', \"b@example.org\")", [ADDR, "b@example.org"]),
    ("sql", "SELECT 'o''brien@example.org'", ["o''brien@example.org"]),
    ("sql", f"x@example.org--{ADDR}\n'b@example.org'", ["x@example.org", ADDR, "b@example.org"]),
    ("sql", f"a@example.org/*{ADDR}/*b@example.org*/c@example.org*/d@example.org",
     ["a@example.org", ADDR, "b@example.org", "c@example.org", "d@example.org"]),
    ("sql", f"/* {ADDR}", [ADDR]),
    ("sql", f"WHERE e = '{ADDR}", [ADDR]),
    ("sql", f"-- é {ADDR}", [ADDR]),
], ids=["text-takes-name-and-equals", "env-bare-value", "env-quotes-export-comment", "env-comment-lines",
        "env-hash-inside-value", "env-quoted-value-spans-lines", "env-escaped-double-quote",
        "env-unclosed-quote-runs-to-end", "env-name-cannot-start-with-digit", "env-non-ascii-name",
        "text-keeps-sql-quote", "sql-literals", "sql-doubled-quote", "sql-line-comment",
        "sql-nested-block-comments", "sql-unclosed-block-comment", "sql-unclosed-literal",
        "sql-non-ascii-comment"])
def test_email_in_context(fmt, text, parts):
    check(text, "EMAIL", parts, format=fmt)
