"""German identifiers through scan: shapes and keywords, separators, locale gating, selection."""

import pytest

import quilbay_core

NBSP, NNBSP = "\u00a0", "\u202f"
DE = {"locale": "de"}

# One of each German identifier; the keywords are part of the text but never of a finding.
ALL_SEVEN = (
    "IBAN DE89 3704 0044 0532 0130 00, USt-IdNr. DE123456789, Steuer-ID 12 345 678 901, "
    "SVNR 12 150785 M 123, PLZ 10115, Reisepass C12345678, eAT AT1234567"
)
ALL_SEVEN_FOUND = [
    ("DE_IBAN", "DE89 3704 0044 0532 0130 00"),
    ("DE_VAT_ID", "DE123456789"),
    ("DE_TAX_ID", "12 345 678 901"),
    ("DE_SOCIAL_SECURITY_NUMBER", "12 150785 M 123"),
    ("DE_POSTAL_CODE", "PLZ 10115"),
    ("DE_PASSPORT_NUMBER", "C12345678"),
    ("DE_RESIDENCE_PERMIT_NUMBER", "AT1234567"),
]


def german(findings):
    # Generic detectors may also fire on these texts (a postcode is a ZIP code too); only the
    # German ones are under test here.
    return [(f.entity_type, f.matched_text) for f in findings if f.entity_type.startswith("DE_")]


@pytest.mark.parametrize("text, expected", [
    ("DE89 3704 0044 0532 0130 00", [("DE_IBAN", "DE89 3704 0044 0532 0130 00")]),
    ("de89370400440532013000", [("DE_IBAN", "de89370400440532013000")]),
    (f"DE89{NBSP}3704{NNBSP}0044 0532 0130 00", [("DE_IBAN", f"DE89{NBSP}3704{NNBSP}0044 0532 0130 00")]),
    ("DE-123456789", [("DE_VAT_ID", "DE-123456789")]),
    (f"DE{NNBSP}123456789", [("DE_VAT_ID", f"DE{NNBSP}123456789")]),
    ("Steuer-ID: 12 345 678 901", [("DE_TAX_ID", "12 345 678 901")]),
    (f"Tax{NBSP}ID{NNBSP}#{NBSP}12345678901", [("DE_TAX_ID", "12345678901")]),
    ("SVNR 12 150785 M 123", [("DE_SOCIAL_SECURITY_NUMBER", "12 150785 M 123")]),
    (f"plz{NBSP}10115", [("DE_POSTAL_CODE", f"plz{NBSP}10115")]),
    ("D-10115 Berlin", [("DE_POSTAL_CODE", "D-10115")]),
    ("Reisepassnummer: C12345678", [("DE_PASSPORT_NUMBER", "C12345678")]),
    ("Passport Number c12345678", [("DE_PASSPORT_NUMBER", "c12345678")]),
    (f"Residence{NNBSP}Permit: AT1234567", [("DE_RESIDENCE_PERMIT_NUMBER", "AT1234567")]),
    ("DE89  3704 0044 0532 0130 00", []),
    ("XDE89370400440532013000", []),
    ("SteuerID12345678901", []),
    ("12345678901", []),
    ("10115", []),
    ("Rei\u017fepass C12345678", []),
    ("SVNR 12 150785 \u212a 123", []),
], ids=[
    "iban-grouped", "iban-lower-case-ungrouped", "iban-no-break-spaces",
    "vat-hyphen", "vat-narrow-no-break-space",
    "tax-keyword-excluded", "tax-separators-around-connector",
    "svnr-four-parts",
    "postcode-prefix-included", "postcode-d-hyphen",
    "passport-keyword-excluded", "passport-number-keyword",
    "permit-two-word-keyword",
    "iban-two-separators", "iban-letter-before", "digits-touch-keyword",
    "tax-digits-without-keyword", "postcode-without-prefix",
    "long-s-is-not-s", "kelvin-sign-is-not-a-letter",
])
def test_german_identifiers(text, expected):
    assert german(quilbay_core.scan(text, DE)) == expected


def test_non_ascii_separator_offsets():
    # The no-break space is two bytes but one code point.
    [finding] = [f for f in quilbay_core.scan(f"Ort: PLZ{NBSP}10115", DE) if f.entity_type == "DE_POSTAL_CODE"]
    assert (finding.byte_range.start, finding.byte_range.end) == (5, 15)
    assert (finding.codepoint_range.start, finding.codepoint_range.end) == (5, 14)


@pytest.mark.parametrize("locale", ["de", "de-DE", " DE_de "])
def test_german_locales_find_all_seven(locale):
    assert german(quilbay_core.scan(ALL_SEVEN, {"locale": locale})) == ALL_SEVEN_FOUND


@pytest.mark.parametrize("config", [
    None,
    {"locale": "en-US"},
    {"locale": "fr"},
    {"entities": ["DE_IBAN", "DE_VAT_ID"]},
], ids=["no-config", "en-US", "fr", "selected-without-locale"])
def test_no_german_findings_without_german_locale(config):
    assert german(quilbay_core.scan(ALL_SEVEN, config)) == []


@pytest.mark.parametrize("entities, expected", [
    (["DE_VAT_ID", "EMAIL"], [("DE_VAT_ID", "DE123456789")]),
    (["DE_PASSPORT_NUMBER", "DE_POSTAL_CODE"], [("DE_POSTAL_CODE", "PLZ 10115"), ("DE_PASSPORT_NUMBER", "C12345678")]),
    (["EMAIL"], []),
], ids=["one-german-label", "two-german-labels", "no-german-label"])
def test_entity_selection_limits_german_rows(entities, expected):
    assert german(quilbay_core.scan(ALL_SEVEN, {"locale": "de", "entities": entities})) == expected
