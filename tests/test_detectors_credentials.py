"""Credential detectors seen through scan: API keys, bearer tokens, JWTs, private key blocks and
credential URIs, one table per entity type.
"""

import base64
import json

import pytest



from detector_cases import check


ALNUM36 = "aB3" * 12
CLASSIC = "ghp_" + ALNUM36
FINE_GRAINED = "github_pat_" + "A1" * 11 + "_" + "b2" * 29 + "c"
STRIPE = "sk_live_" + "x9" * 12


@pytest.mark.parametrize("text, parts", [
    (f"token {CLASSIC} here", [CLASSIC]),
    (f"gho_{ALNUM36}, ghu_{ALNUM36}", [f"gho_{ALNUM36}", f"ghu_{ALNUM36}"]),
    ("ghr_" + ALNUM36 * 2 + "aB3z", ["ghr_" + ALNUM36 * 2 + "aB3z"]),
    (FINE_GRAINED, [FINE_GRAINED]),
    (f"ghs_{ALNUM36}.v-1_x.", [f"ghs_{ALNUM36}.v-1_x."]),  # the body admits dots, so the last stays
    (f"{STRIPE} rk_test_{'z' * 30}", [STRIPE, f"rk_test_{'z' * 30}"]),
    (f"use {CLASSIC}.", [CLASSIC]),
    (f"key={CLASSIC}", [CLASSIC]),
    (f"({CLASSIC})", [CLASSIC]),
    # Not keys.
    (f"{CLASSIC}=x", []),  # the name of an assignment
    (f"{CLASSIC}..", []),  # only one trailing dot is dropped
    ("ghp_" + ALNUM36[:-1], []),
    (CLASSIC + "Z", []),
    ("github_pat_" + "A1" * 11 + "A_" + "b2" * 29, []),  # "_" one place late
    (f"sk_live_{'x' * 23}", []),
    (CLASSIC.upper(), []),
    (f"x{CLASSIC}", []),
    (f"a/{CLASSIC}", []),
    (f"é{CLASSIC}", []),  # a Unicode word character glues onto the run
    (f"{CLASSIC}é", []),
    ("ghs_" + "a" * 35, []),
], ids=["classic", "oauth-and-user", "refresh", "fine-grained", "server-dotted-body", "stripe",
        "trailing-dot", "after-equals", "parenthesised", "before-equals", "two-dots", "short", "long",
        "fine-grained-misplaced", "stripe-short", "upper-case", "prefix-glued", "slash-glued",
        "unicode-letter-before", "unicode-letter-after", "server-short"])
def test_api_key(text, parts):
    check(text, "API_KEY", parts)


@pytest.mark.parametrize("text, parts", [
    ("Authorization: Bearer abc.DEF-1_~+/9", ["abc.DEF-1_~+/9"]),
    ("authorization:Bearer tok   \nnext", ["tok"]),
    ("AUTHORIZATION \t:\t bearer   tok==\r\n", ["tok=="]),
    ("GET /\n  \tAuthorization: Bearer tok1\nAuthorization: Bearer tok2", ["tok1", "tok2"]),
    ("x\rAuthorization: Bearer tok", ["tok"]),  # a lone carriage return starts a line too
    ('{"authorization": "Bearer tok"}', ["tok"]),
    ('{"a": 1,\n  "Authorization" :\n "Bearer tok=", "b": "Bearer no"}', ["tok="]),
    ('"authorization":"Bearer tok"', ["tok"]),  # the start of the text opens the member
    # No token.
    ("Authorization: Bearer two words", []),
    ("Authorization: Basic dXNlcjpwYXNz", []),
    ("Proxy-Authorization: Bearer tok", []),
    ("see Authorization: Bearer tok", []),
    ('{"x-authorization": "Bearer tok"}', []),
    ('["authorization": "Bearer tok"]', []),
    ('{"authorization": "Bearer tok', []),
    ('{"authorization": "Bearer tok\\"x"}', []),  # no escape handling: the value ends at the escape
], ids=["header", "trailing-blanks", "case-and-padding", "indented-lines", "lone-cr",
        "json", "json-after-comma", "json-at-start", "two-words", "basic", "proxy", "mid-line",
        "json-prefixed-key", "json-in-array", "json-unclosed", "json-escaped-quote"])
def test_bearer_token(text, parts):
    check(text, "BEARER_TOKEN", parts)


def b64(data):
    raw = data if isinstance(data, bytes) else json.dumps(data).encode()
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


PAYLOAD = b64({"sub": "1234567890", "name": "Jo"})
SIGNED = f"{b64({'alg': 'HS256', 'typ': 'JWT'})}.{PAYLOAD}.{b64(b'signature bytes')}"
UNSIGNED = f"{b64({'alg': 'none'})}.{PAYLOAD}."
SPACED = b64(b' {"alg":"RS256"}\n') + "." + b64({}) + ".AA"  # JSON white space around the header


@pytest.mark.parametrize("text, parts", [
    (f"Bearer {SIGNED}", [SIGNED]),
    (f"token: {UNSIGNED}", [UNSIGNED]),
    (f"see {SIGNED}.", [SIGNED]),
    (f"({SIGNED}) and {UNSIGNED} then", [SIGNED, UNSIGNED]),
    (SPACED, [SPACED]),
    # Not tokens.
    (f"{UNSIGNED}c2ln", []),  # "none" with a signature
    (f"{SIGNED.rsplit('.', 1)[0]}.", []),  # another alg without one
    (f"{b64({'typ': 'JWT'})}.{PAYLOAD}.c2ln", []),
    (f"{b64({'alg': ''})}.{PAYLOAD}.c2ln", []),
    (f"{b64(b'alg HS256')}.{PAYLOAD}.c2ln", []),
    (f"{b64({'alg': 'HS256'})}.{b64([1])}.c2ln", []),  # the payload must be an object
    (f"access_token={SIGNED}", []),
    (f"{SIGNED}.x", []),
    (f"{SIGNED}+", []),
    (f"{SIGNED.rsplit('.', 1)[0]}.AB", []),  # leftover bits in the signature
    (f"{b64({'alg': 'HS256'})}=.{PAYLOAD}.c2ln", []),  # padding is not canonical
], ids=["signed", "unsigned-at-end", "sentence-dot", "parenthesised-and-unsigned", "spaced-header",
        "none-with-signature", "alg-without-signature", "no-alg", "empty-alg", "header-not-json",
        "payload-array", "after-equals", "four-segments", "glued-plus", "signature-leftover-bits", "padded-header"])
def test_jwt(text, parts):
    check(text, "JWT", parts)


def pem(label, body, end_label=None, eol="\n"):
    lines = [f"-----BEGIN {label}-----", *body, f"-----END {end_label or label}-----"]
    return eol.join(lines)


RSA = pem("RSA PRIVATE KEY", ["MIIBOgIBAAJBAKj34GkxFhD9", "0vcNLYLInFEX6Ppy1tPf9C=="])


@pytest.mark.parametrize("text, parts", [
    (f"key:\n{RSA}\nafter", [RSA]),
    (pem("PRIVATE KEY", ["AAAA", "BBBB"], eol="\r\n") + "\r\n", [pem("PRIVATE KEY", ["AAAA", "BBBB"], eol="\r\n")]),
    (pem("OPENSSH PRIVATE KEY", ["AAA="]), [pem("OPENSSH PRIVATE KEY", ["AAA="])]),
    ("-----BEGIN DSA PRIVATE KEY-----\nAAAA\n" + pem("EC PRIVATE KEY", ["BBBB"]),
     [pem("EC PRIVATE KEY", ["BBBB"])]),  # a begin line restarts the block
    # No block.
    (pem("PRIVATE KEY", ["AAAAA"]), []),
    (pem("PRIVATE KEY", ["AAAA", "", "BBBB"]), []),
    (pem("RSA PRIVATE KEY", ["AAAA"], end_label="PRIVATE KEY"), []),
    (pem("PRIVATE KEY", ["AA==", "AAAA"]), []),
    (pem("PRIVATE KEY", ["A===", "AAAA"]), []),
    (pem("PRIVATE KEY", ["AAAA\rBBBB"]), []),
    (pem("PRIVATE KEY", []), []),
    (pem("CERTIFICATE", ["AAAA"]), []),
    (pem("RSA PRIVATE KEY", ["Proc-Type: 4,ENCRYPTED", "AAAA"]), []),
    ("  " + pem("PRIVATE KEY", ["AAAA"]), []),
    (pem("PRIVATE KEY", ["AAAA"]) + "\r", []),
], ids=["rsa-padded", "crlf", "openssh", "restart", "body-not-multiple-of-4", "blank-line",
        "label-mismatch", "body-after-padding", "three-padding", "lone-cr", "empty-body",
        "certificate", "legacy-header", "indented-begin", "cr-without-lf"])
def test_private_key(text, parts):
    check(text, "PRIVATE_KEY", parts)


URI = "postgres://app:s3cr%40t@db.example.com:5432/app_db?sslmode=require&x=/a?b"


@pytest.mark.parametrize("text, parts", [
    (f"DATABASE_URL {URI} next", [URI]),
    ("POSTGRESQL://:pw@10.0.0.1/db", ["POSTGRESQL://:pw@10.0.0.1/db"]),
    ("postgres://u:p@[2001:db8::1]:5432/db", ["postgres://u:p@[2001:db8::1]:5432/db"]),
    ("postgres://u:p@:5432", ["postgres://u:p@:5432"]),
    ("postgres://u:p@host.example./db", ["postgres://u:p@host.example./db"]),
    ("(see postgres://u:p@host/db)", ["postgres://u:p@host/db)"]),  # no context: ")" stays
    ("(postgres://u:p(1)@host/db) later", ["postgres://u:p(1)@host/db"]),
    ("'postgres://u:p)@host/db' later", ["postgres://u:p)@host/db"]),
    ("[postgres://u:p@[::1]/db]", ["postgres://u:p@[::1]/db"]),
    ("<postgres://u:p@host/db>", ["postgres://u:p@host/db"]),
    ("postgres://u:p@host/db\u00a0more", ["postgres://u:p@host/db"]),
    # Not credentials.
    ("postgres://user@host/db", []),
    ("postgres://user:@host/db", []),
    ("postgres://u:p@host/db#frag", []),
    ("postgres://u:p@host#x", []),
    ("myapp+postgres://u:p@host/db", []),
    ("jdbc:postgresql://u:p@host/db", []),
    ("postgres://u:p@999.1.1.1/db", []),
    ("postgres://u:p@host:54a2/db", []),
    ("postgres://u:p@host:/db", []),
    ("postgres://u:p%4@host/db", []),
    ("postgres://u:p@-host/db", []),
    (f"postgres://u:p@{'a' * 64}.com/db", []),
    ("postgres://u:p@[::g]/db", []),
    ("postgres://u:p@host/dé", []),
    ("postgres://u:p@host/db%zz", []),
], ids=["full", "upper-scheme-empty-user-ipv4", "ipv6", "port-only", "trailing-dot-host",
        "parenthesis-without-context", "parenthesised", "quoted", "bracketed", "angle-brackets",
        "unicode-space-ends", "no-password", "empty-password", "fragment", "fragment-in-authority",
        "plus-prefix", "colon-prefix", "bad-ipv4", "bad-port", "empty-port", "short-escape",
        "hyphen-label", "long-label", "bad-ipv6", "non-ascii-path", "bad-escape-in-path"])
def test_credential_uri(text, parts):
    check(text, "CREDENTIAL_URI", parts)
