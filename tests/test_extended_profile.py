"""The extended scan profile: its switch, each rule's true positives, near misses and placeholders,
the check-digit vetoes, and the guarantee that leaving it off changes nothing."""

from __future__ import annotations

import base64
import json
import random
import subprocess
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quilbay_core

EXTENDED = {"profile": "extended"}
EXTENDED_DE = {"profile": "extended", "locale": "de"}


def reported(text, config, entity):
    return [f.matched_text for f in quilbay_core.scan(text, config) if f.entity_type == entity]


def body(length, alphabet, seed):
    rng = random.Random(seed)
    return "".join(rng.choice(alphabet) for _ in range(length))


ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
URL_SAFE = ALNUM + "-_"
HEX = "0123456789abcdef"


def b64url(value):
    return base64.urlsafe_b64encode(json.dumps(value).encode()).rstrip(b"=").decode()


SIGNATURE = base64.urlsafe_b64encode(random.Random(9).randbytes(32)).rstrip(b"=").decode()
JWT = f'{b64url({"alg": "HS256", "typ": "JWT"})}.{b64url({"sub": "1234567890"})}.{SIGNATURE}'


# The switch ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("call, config, reason, path", [
    ("scan", {"profile": "Extended"}, "invalid_value", "/profile"),  # exact, case-sensitive
    ("scan", {"profile": " extended"}, "invalid_value", "/profile"),  # untrimmed
    ("scan", {"profile": None}, "invalid_type", "/profile"),  # null is not absent
    ("scan", {"profile": 1, "format": "SQL"}, "invalid_value", "/format"),  # read after the older keys
    ("structured", {"profile": "strict"}, "invalid_value", "/profile"),
    ("scan_and_transform", {"scan": {"profile": True}}, "invalid_type", "/scan/profile"),
], ids=["case", "spaces", "null", "order", "structured", "embedded"])
def test_profile_rejects(call, config, reason, path):
    with pytest.raises(quilbay_core.QuilBayConfigurationError) as err:
        if call == "scan":
            quilbay_core.scan("", config)
        elif call == "structured":
            quilbay_core.scan_structured({"a": "b"}, config)
        else:
            quilbay_core.scan_and_transform("", {**config, "transform": {"default": {"strategy": "redact"}}})
    assert (err.value.code, err.value.reason, err.value.path) == ("invalid_configuration", reason, path)


def test_profile_reaches_every_entry_point():
    text = "mysql://app:S3cretPw9@db.internal/shop"
    assert reported(text, None, "CREDENTIAL_URI") == []
    assert reported(text, EXTENDED, "CREDENTIAL_URI") == [text]
    redacted = quilbay_core.scan_and_transform(text, {"scan": EXTENDED, "transform": {"default": {"strategy": "redact"}}})
    assert redacted.text == "[CREDENTIAL_URI]"
    findings = quilbay_core.scan_structured({"db": text}, EXTENDED).findings
    assert [f.finding.matched_text for f in findings if f.finding.entity_type == "CREDENTIAL_URI"] == [text]


@pytest.mark.parametrize("args, config, reported", [
    ([], None, set()),
    (["--profile", "extended"], None, {"API_KEY", "CREDENTIAL_URI"}),
    ([], '{"scan": {"profile": "extended"}}', {"API_KEY", "CREDENTIAL_URI"}),
    (["--profile", "default"], '{"scan": {"profile": "extended"}}', set()),  # the flag wins
], ids=["default", "flag", "config-file", "flag-overrides-file"])
def test_command_line_profile(tmp_path, args, config, reported):
    (tmp_path / ".env").write_text("DB_PASSWORD=Xk9#mP2vL7q\nCACHE=redis://:p4ssw0rd@cache:6379/0\n")
    if config:
        (tmp_path / "quilbay.json").write_text(config)
        args = [*args, "--config", "quilbay.json"]
    done = subprocess.run([sys.executable, "-m", "quilbay", "scan", ".env", "--format", "jsonl", *args],
                          cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert done.returncode == (1 if reported else 0), done.stderr
    assert {json.loads(line)["entity_type"] for line in done.stdout.splitlines()} == reported


def test_command_line_rejects_unknown_profile(tmp_path):
    done = subprocess.run([sys.executable, "-m", "quilbay", "scan", "-", "--profile", "strict"], input="",
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 2 and "invalid choice: 'strict'" in done.stderr


def test_capabilities_do_not_change():
    # The extended rules report catalog labels under the catalog's switches, so nothing is added.
    capabilities = quilbay_core.capabilities()
    assert len(capabilities["supported_entities"]) == 23
    assert "profile" not in json.dumps(capabilities)


# Vendor tokens ------------------------------------------------------------------------------------

VENDOR_TOKENS = [
    ("aws-access-key", "AKIA" + body(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 1)),
    ("aws-access-key", "ASIA" + body(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 2)),
    ("slack-token", "xoxb-2418539012-1234567890123-" + body(24, ALNUM, 3)),
    ("google-api-key", "AIza" + body(35, URL_SAFE, 4)),
    ("gitlab-token", "glpat-" + body(20, URL_SAFE, 5)),
    ("sendgrid-key", "SG." + body(22, URL_SAFE, 6) + "." + body(43, URL_SAFE, 7)),
    ("npm-token", "npm_" + body(36, ALNUM, 8)),
    ("pypi-token", "pypi-AgEIcHlwaS5vcmc" + body(70, URL_SAFE, 10)),
    ("openai-key", "sk-proj-" + body(64, URL_SAFE, 11)),
    ("openai-key", "sk-" + body(48, ALNUM, 12)),
    ("twilio-key", "SK" + body(32, HEX, 13)),
    ("shopify-token", "shpat_" + body(32, HEX, 14)),
    ("vault-token", "hvs." + body(90, URL_SAFE, 15)),
]


@pytest.mark.parametrize("context", ["{token}", "key {token}.", "X={token}", '"{token}"', "({token})"],
                         ids=["alone", "sentence", "env", "quoted", "parenthesised"])
@pytest.mark.parametrize("rule, token", VENDOR_TOKENS, ids=[f"{r}-{i}" for i, (r, _) in enumerate(VENDOR_TOKENS)])
def test_vendor_tokens_found(rule, token, context):
    findings = [f for f in quilbay_core.scan(context.format(token=token), EXTENDED) if f.entity_type == "API_KEY"]
    assert [(f.matched_text, f.detector_name) for f in findings] == [(token, f"quilbay-extended/{rule}")]
    assert findings[0].detector_version == "1.0.0"
    assert reported(context.format(token=token), None, "API_KEY") == []  # the default profile stays blind


AWS = VENDOR_TOKENS[0][1]


@pytest.mark.parametrize("text", [
    AWS[:-1],  # one short
    AWS + "Q",  # one long: the body goes on
    "x" + AWS,  # glued to a word
    "_" + AWS,
    AWS.lower(),  # prefixes are case-sensitive
    "AKIA" + "X" * 16,  # placeholder body
    "AKIA" + "AB" * 8,  # too few distinct characters
    "AIza" + body(34, URL_SAFE, 4),  # Google key one short
    "sk-" + body(47, ALNUM, 12),  # one short
    "sk-" + body(48, ALNUM, 12) + "-x",  # glued to more
    "SK" + body(32, HEX, 13).upper(),  # Twilio SIDs are lower-case hex
    "glpat-" + body(19, URL_SAFE, 5),
], ids=["short", "long", "glued-letter", "glued-underscore", "lower-case", "placeholder", "two-letters",
        "google-short", "sk-short", "sk-glued", "twilio-upper", "gitlab-short"])
def test_vendor_token_near_misses(text):
    assert reported(text, EXTENDED, "API_KEY") == []


# Secrets assigned to credential-named keys --------------------------------------------------------

@pytest.mark.parametrize("text, secret", [
    ("DB_PASSWORD=Xk9#mP2vL7q", "Xk9#mP2vL7q"),  # env
    ("export API_KEY='8f14e45fceea167a5a36dedd4bea2543'", "8f14e45fceea167a5a36dedd4bea2543"),  # env, quoted
    ("  client_secret: q7R2w9T4y1U6", "q7R2w9T4y1U6"),  # YAML
    ('{"apiKey": "b3JnLTEyMzQ1Njc4OTA", "n": 1}', "b3JnLTEyMzQ1Njc4OTA"),  # JSON
    ("[db]\npassword = Tr0ub4dor&3x\n", "Tr0ub4dor&3x"),  # INI
    ('SECRET_KEY = "dj4ng0-k3y-9f8e7d6c"', "dj4ng0-k3y-9f8e7d6c"),  # Python
    ('$token := "a81Bc92De03Fg"', "a81Bc92De03Fg"),  # Go-style assignment
    ("'auth_token' => 'Zx81yW72vU63'", "Zx81yW72vU63"),  # PHP array
], ids=["env", "env-quoted", "yaml", "json", "ini", "python", "walrus", "php"])
def test_secret_assignments_found(text, secret):
    findings = [f for f in quilbay_core.scan(text, EXTENDED) if f.entity_type == "API_KEY"]
    assert [(f.matched_text, f.detector_name) for f in findings] == [(secret, "quilbay-extended/secret-assignment")]


@pytest.mark.parametrize("text", [
    "password=changeme",
    "API_KEY=${API_KEY}",
    "API_KEY=$API_KEY_FROM_ENV",
    "token: xxxxxxxxxxxxxxxx",
    "password: '<your password here>'",
    'password: "{{ vault_db_password }}"',
    "SECRET=aaaaaaaaaaaa",  # one repeated character
    "SECRET=abababababab",  # two
    "password = config.db_password",  # a reference, not a literal
    "token = get_token(user)",  # a call
    "max_tokens: 4096",  # digits only
    "password: incorrect",  # one character class
    "password=Ab1",  # too short
    "passwords_match = True",
    "secret_sauce: correcthorsebatterystaple",
    "db_url = mysql://app@db/shop",  # URIs are the URI rules' business
    f"SESSION_TOKEN={JWT}",  # a JWT is a JWT
    "API_TOKEN=" + body(201, ALNUM, 16),  # longer than a secret is taken: not cut to its head
], ids=["changeme", "env-ref", "shell-ref", "xxxx", "angle", "jinja", "same-char", "two-chars", "reference",
        "call", "digits", "lowercase-word", "short", "boolean", "passphrase", "uri", "jwt", "too-long"])
def test_secret_assignment_placeholders(text):
    assert reported(text, EXTENDED, "API_KEY") == []


# Credential URIs ----------------------------------------------------------------------------------

@pytest.mark.parametrize("uri", [
    "https://deploy:ghT0ken123@git.example.com/repo.git",
    "http://admin:adm1nPass@192.0.2.10:8080/",
    "ftp://user:ftpPass9@files.example.com/pub",
    "mysql://app:S3cretPw@db.internal:3306/shop",
    "mariadb://app:S3cretPw@db.internal/shop",
    "mongodb+srv://admin:hunter22x@cluster0.example.net/test?retryWrites=true",
    "mongodb://root:r00tPw@mongo1:27017,mongo2:27017/admin",
    "redis://:p4ssw0rd@cache:6379/0",  # a password without a user
    "rediss://default:Tls3cret@cache.example.com:6380",
    "amqps://guest:guestpw1@mq.example.org/vhost",
    "sqlserver://sa:Passw0rd1@localhost:1433?database=master",
    "jdbc:mysql://app:S3cretPw@db:3306/shop",
    "jdbc:postgresql://app:S3cretPw@db:5432/shop",
    "jdbc:sqlserver://db.example.com:1433;databaseName=shop;user=sa;password=Str0ngPw1",
], ids=lambda uri: uri.split("://")[0])
def test_credential_uris_found(uri):
    findings = [f for f in quilbay_core.scan(f"url: {uri}, then", EXTENDED) if f.entity_type == "CREDENTIAL_URI"]
    assert [(f.matched_text, f.detector_name) for f in findings] == [(uri, "quilbay-extended/credential-uri")]


@pytest.mark.parametrize("text", [
    "https://maria@example.com/profile",  # user without a password
    "https://example.com/a:b@c",  # the "@" is in the path
    "mysql://db.internal:3306/shop",  # no user information
    "redis://:${REDIS_PASSWORD}@cache:6379",  # template
    "https://user:****@host.example",  # masked
    "mysql://user:password@localhost/db",  # the word password
    "myhttps://a:secretpw1@host",  # glued to a word
    "jdbc:sqlserver://db:1433;user=sa",  # no password property
    "https://user:pw1@",  # no host
], ids=["no-password", "path-at", "no-userinfo", "template", "masked", "word", "glued", "jdbc-no-password",
        "no-host"])
def test_credential_uri_near_misses(text):
    assert reported(text, EXTENDED, "CREDENTIAL_URI") == []


def test_postgres_uri_keeps_its_catalog_detector():
    # The catalog's rule and the extended one would agree; one finding, named by the catalog.
    text = "postgres://app:S3cretPw@db:5432/shop"
    findings = quilbay_core.scan(text, EXTENDED)
    assert [(f.matched_text, f.detector_name) for f in findings] == [(text, "quilbay-core/credential-uri")]


# JWTs glued to what precedes them -----------------------------------------------------------------

@pytest.mark.parametrize("text", [
    f"access_token={JWT}",
    f"GET /callback?state=1&id_token={JWT}&x=2",
    f"Cookie: theme=dark; session={JWT}; Path=/",
    f"JWT={JWT}.",
    f"/api/v1/{JWT}/refresh",
], ids=["env", "query", "cookie", "sentence", "path"])
def test_glued_jwts_found(text):
    findings = [f for f in quilbay_core.scan(text, EXTENDED) if f.entity_type == "JWT"]
    assert [(f.matched_text, f.detector_name) for f in findings] == [(JWT, "quilbay-extended/jwt-parameter")]
    assert reported(text, None, "JWT") == []


@pytest.mark.parametrize("text, detector", [
    (f"token {JWT}", "quilbay-core/jwt"),  # the catalog finds it and keeps its name
    (f"x{JWT}", None),  # glued to a letter: part of a longer word
    (f"t={b64url({'alg': 'none'})}.{b64url({})}.c2ln", None),  # unsigned with a signature
    (f"t={b64url({'typ': 'JWT'})}.{b64url({})}.c2ln", None),  # no alg
], ids=["catalog", "glued-letter", "none-signed", "no-alg"])
def test_jwt_rule_near_misses(text, detector):
    names = [f.detector_name for f in quilbay_core.scan(text, EXTENDED) if f.entity_type == "JWT"]
    assert names == ([detector] if detector else [])


# PGP private keys ---------------------------------------------------------------------------------

PGP_BODY = "\n".join(body(64, ALNUM + "+/", 20 + k) for k in range(3))
PGP = ("-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: GnuPG v2\nComment: test\n\n" + PGP_BODY +
       "\n=Ab1C\n-----END PGP PRIVATE KEY BLOCK-----")


@pytest.mark.parametrize("text, found", [
    (f"key:\n{PGP}\nrest", True),
    (PGP.replace("\r", "").replace("\n", "\r\n"), True),  # CRLF lines
    (PGP.replace("Version: GnuPG v2\nComment: test\n", ""), True),  # no armor headers
    (PGP.replace("PRIVATE", "PUBLIC"), False),  # public keys are not secrets
    (PGP.replace("-----END PGP PRIVATE KEY BLOCK-----", ""), False),  # never closed
    (PGP.replace("\n=Ab1C", "\nnot base64!"), False),  # body is not Base64
    (PGP.replace("Comment: test\n\n", "Comment: test\n"), False),  # no blank line before the body
    ("x " + PGP, False),  # BEGIN in mid-line
], ids=["block", "crlf", "no-headers", "public", "unclosed", "bad-body", "no-blank", "mid-line"])
def test_pgp_private_key_blocks(text, found):
    findings = [f for f in quilbay_core.scan(text, EXTENDED) if f.entity_type == "PRIVATE_KEY"]
    expected = text[text.index("-----BEGIN"):text.index("BLOCK-----", text.index("-----END")) + 10] if found else None
    assert [f.matched_text for f in findings] == ([expected] if found else [])


# IPv6 with an IPv4 tail ---------------------------------------------------------------------------

@pytest.mark.parametrize("text, default, extended", [
    ("from ::ffff:192.0.2.1 at", ["::ffff:192"], ["::ffff:192.0.2.1"]),
    ("nat64 64:ff9b::198.51.100.7.", ["64:ff9b::198"], ["64:ff9b::198.51.100.7"]),
    ("[::ffff:10.0.0.1]:443", ["::ffff:10"], ["::ffff:10.0.0.1"]),
    ("bad ::ffff:192.0.2.999", ["::ffff:192"], []),  # no fragment of an invalid token
    ("2001:db8::1.5", ["2001:db8::1"], []),
    ("at 12:30:45.123", [], []),  # a clock time
    ("2001:db8::1 and fe80::1%eth0", ["2001:db8::1", "fe80::1"], ["2001:db8::1", "fe80::1"]),  # unchanged
], ids=["mapped", "nat64", "bracketed", "invalid-tail", "dotted-suffix", "clock", "plain"])
def test_ipv6_embedded_ipv4(text, default, extended):
    assert reported(text, None, "IP_ADDRESS") == default
    assert reported(text, EXTENDED, "IP_ADDRESS") == extended


# Dates ----------------------------------------------------------------------------------------------

@pytest.mark.parametrize("text, dates", [
    ("at 2021-05-21T13:45:00Z", ["2021-05-21T13:45:00Z"]),
    ("at 2021-05-21T13:45:00.123+02:00 ok", ["2021-05-21T13:45:00.123+02:00"]),
    ("at 2021-05-21t13:45-0500", ["2021-05-21t13:45-0500"]),
    ("2021-05-21 13:45:00 INFO", ["2021-05-21 13:45:00", "2021-05-21"]),  # the catalog's date stays
    ("am 21.05.2021 um", ["21.05.2021"]),
    ("am 1.5.2021.", ["1.5.2021"]),
    ("29.02.2024", ["29.02.2024"]),
    # Near misses.
    ("2021-02-30T10:00:00Z", []),  # no such day
    ("2021-05-21T25:00:00Z", []),  # no such hour
    ("2021-05-21T13:60Z", []),
    ("29.02.2023", []),  # not a leap year
    ("31.04.2021", []),
    ("21.05.21", []),  # two-digit year
    ("v1.2.2021.4", []),  # part of a longer dotted number
    ("10.21.05.2021", []),
    ("x21.05.2021", []),
], ids=["utc", "fraction-offset", "compact-offset", "space", "dotted", "single-digits", "leap", "feb-30", "hour-25",
        "minute-60", "not-leap", "april-31", "short-year", "version", "dotted-prefix", "glued"])
def test_dates(text, dates):
    assert reported(text, EXTENDED, "DATE") == dates


# Payment cards --------------------------------------------------------------------------------------

@pytest.mark.parametrize("text, cards, default", [
    ("JCB 3530 1113 3330 0000", ["3530 1113 3330 0000"], []),
    ("Diners 3056 930902 5904", ["3056 930902 5904"], []),
    ("Diners 36227206271667", ["36227206271667"], []),
    ("Maestro 6759-6498-2643-8453", ["6759-6498-2643-8453"], []),
    ("Maestro 5018000000000009", ["5018000000000009"], []),
    ("UnionPay 6200 0000 0000 0005", ["6200 0000 0000 0005"], []),
    ("two 4111 1111 1111 1111 5555 5555 5555 4444 end", ["4111 1111 1111 1111", "5555 5555 5555 4444"],
     ["5555 5555 5555 4444"]),  # the catalog reads the first as the head of one long number
    ("card 4111 1111 1111 1111 cvv 123", ["4111 1111 1111 1111"], ["4111 1111 1111 1111"]),
    # Near misses.
    ("JCB 3530 1113 3330 0001", [], []),  # Luhn
    ("7000 0000 0000 0005", [], []),  # no issuer
    ("1.3530111333300000", [], []),  # continues a decimal number
    ("35301113333000001234", [], []),  # twenty digits in one group
    ("3530 1113 3330 0000x", [], []),  # glued to a letter
], ids=["jcb", "diners-14", "diners-36", "maestro", "maestro-50", "unionpay", "two-cards", "visa", "luhn",
        "issuer", "decimal", "twenty-digits", "glued"])
def test_payment_cards(text, cards, default):
    assert reported(text, EXTENDED, "CREDIT_CARD") == cards
    assert reported(text, None, "CREDIT_CARD") == default


# E-mail after key= ------------------------------------------------------------------------------------

@pytest.mark.parametrize("text, address, detector", [
    ("user=maria@example.org", "maria@example.org", "quilbay-extended/email-after-key"),
    ("GET /a?x=1&email=maria@example.org&y=2", "maria@example.org", "quilbay-extended/email-after-key"),
    ("email='maria@example.org'", "maria@example.org", "quilbay-extended/email-after-key"),
    ("user: maria@example.org", "maria@example.org", "quilbay-core/email"),  # the catalog never took "user:"
    ("to maria@example.org", "maria@example.org", "quilbay-core/email"),
], ids=["key", "query", "quoted", "colon", "plain"])
def test_email_after_key(text, address, detector):
    findings = [f for f in quilbay_core.scan(text, EXTENDED) if f.entity_type == "EMAIL"]
    assert [(f.matched_text, f.detector_name) for f in findings] == [(address, detector)]


# German identifiers with check digits -------------------------------------------------------------

@pytest.mark.parametrize("text, entity, default, extended", [
    ("IBAN DE89 3704 0044 0532 0130 00", "DE_IBAN", ["DE89 3704 0044 0532 0130 00"], ["DE89 3704 0044 0532 0130 00"]),
    ("IBAN DE89 3704 0044 0532 0130 01", "DE_IBAN", ["DE89 3704 0044 0532 0130 01"], []),
    ("USt-IdNr. DE136695976", "DE_VAT_ID", ["DE136695976"], ["DE136695976"]),
    ("USt-IdNr. DE 136 695 976", "DE_VAT_ID", [], ["DE 136 695 976"]),
    ("USt-IdNr. DE123456789", "DE_VAT_ID", ["DE123456789"], []),
    ("Steuer-ID: 86 095 742 719", "DE_TAX_ID", ["86 095 742 719"], ["86 095 742 719"]),
    ("Steuer-ID: 12 345 678 901", "DE_TAX_ID", ["12 345 678 901"], []),
    ("SVNR 15 070649 C 103", "DE_SOCIAL_SECURITY_NUMBER", ["15 070649 C 103"], ["15 070649 C 103"]),
    ("SVNR 12 150785 M 123", "DE_SOCIAL_SECURITY_NUMBER", ["12 150785 M 123"], []),
    ("Reisepass: C01X00T478", "DE_PASSPORT_NUMBER", [], ["C01X00T478"]),
    ("Reisepass: C01X00T477", "DE_PASSPORT_NUMBER", [], []),
    ("Reisepassnummer: C12345678", "DE_PASSPORT_NUMBER", ["C12345678"], ["C12345678"]),  # nothing to check
], ids=["iban", "iban-check", "vat", "vat-grouped", "vat-check", "tax", "tax-check", "pension", "pension-check",
        "passport", "passport-check", "passport-no-digit"])
def test_german_check_digits(text, entity, default, extended):
    assert reported(text, {"locale": "de"}, entity) == default
    assert reported(text, EXTENDED_DE, entity) == extended


def test_german_rules_need_the_locale():
    assert reported("USt-IdNr. DE 136 695 976", EXTENDED, "DE_VAT_ID") == []
    assert reported("Reisepass: C01X00T478", {**EXTENDED_DE, "entities": ["EMAIL"]}, "DE_PASSPORT_NUMBER") == []


def test_entity_selection_applies_to_extended_rules():
    text = f"AKIA{body(16, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567', 1)} access_token={JWT}"
    assert {f.entity_type for f in quilbay_core.scan(text, {**EXTENDED, "entities": ["JWT"]})} == {"JWT"}


# Profile off == today's results, and well-formed results on -----------------------------------------

PIECES = [
    " ", "\n", "=", ":", ".", "-", "/", "?", "&", ";", "@", "'", '"', "é", "\u00a0", "Zoë",
    "user", "password", "token", "api_key", "maria@example.org", "AKIA", "xoxb-", "sk-", "glpat-", "hvs.",
    "4111 1111 1111 1111", "3530 1113 3330 0000", "2021-05-21", "T13:45:00Z", "21.05.2021", "::ffff:", "192.0.2.1",
    "2001:db8::1", "mysql://", "https://", "a:b@", "S3cretPw9", "postgres://u:p@h/d", JWT[:40], JWT,
    "DE89 3704 0044 0532 0130 00", "DE 136 695 976", "Steuer-ID: ", "86 095 742 719", "Reisepass: C01X00T478",
    "-----BEGIN PGP PRIVATE KEY BLOCK-----", "123-45-6789", "415-555-2671", "NPI 1234567893",
]

CONFIGS = st.fixed_dictionaries({}, optional={
    "locale": st.sampled_from(["de", "en-US"]),
    "detect_uuid": st.booleans(),
    "format": st.sampled_from(["text", "env", "sql"]),
    "entities": st.lists(st.sampled_from(["EMAIL", "API_KEY", "DATE", "DE_VAT_ID", "IP_ADDRESS", "CREDIT_CARD"]),
                         min_size=1, max_size=3, unique=True),
})
TEXTS = st.lists(st.sampled_from(PIECES), max_size=30).map("".join)


@settings(max_examples=300, deadline=None)
@given(text=TEXTS, config=CONFIGS)
def test_default_profile_is_todays_behaviour(text, config):
    assert quilbay_core.scan(text, {**config, "profile": "default"}) == quilbay_core.scan(text, config or None)


@settings(max_examples=300, deadline=None)
@given(text=TEXTS, config=CONFIGS)
def test_extended_findings_are_well_formed(text, config):
    findings = quilbay_core.scan(text, {**config, "profile": "extended"})
    spans = set()
    for f in findings:
        assert text[f.codepoint_range.start:f.codepoint_range.end] == f.matched_text
        assert f.detector_name.startswith(("quilbay-core/", "quilbay-extended/"))
        assert (f.byte_range.start, f.byte_range.end, f.entity_type) not in spans  # one finding per span and type
        spans.add((f.byte_range.start, f.byte_range.end, f.entity_type))
    assert [(f.byte_range.start, -f.byte_range.end) for f in findings] == sorted(
        (f.byte_range.start, -f.byte_range.end) for f in findings)
