"""Secrets never leak into what a caller may log: for texts and documents holding API keys, tokens,
private key bodies and e-mail addresses, under valid and invalid configurations and findings, no
exception (its message, repr, path or any attribute the module sets) and no record's repr or str
holds a secret or any 8-byte run of one.

Two things are outside the property, on purpose: a Finding's repr shows its matched text (that is
what it is for), and a structured path names the document's keys (which therefore are never
secrets here)."""

import asyncio
import string

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quilbay_core as q

ALNUM = string.ascii_letters + string.digits
B64 = ALNUM + "+/"
B64URL = ALNUM + "-_"


def chars(alphabet, size):
    return st.text(alphabet, min_size=size, max_size=size)


# Each strategy gives (text holding the secret, the secret itself). The random parts are long enough
# that an 8-byte run of them cannot turn up in a message by chance.
SECRETS = st.one_of(
    chars(ALNUM, 36).map(lambda s: ("ghp_" + s,) * 2),
    chars(ALNUM, 24).map(lambda s: ("sk_live_" + s,) * 2),
    chars(string.hexdigits, 40).map(lambda s: (f"Authorization: Bearer {s}", s)),
    st.tuples(chars(B64URL, 20), chars(B64URL, 30), chars(B64URL, 43)).map(
        lambda p: ("eyJ" + p[0] + ".eyJ" + p[1] + "." + p[2],) * 2),
    st.lists(chars(B64, 64), min_size=1, max_size=3).map(
        lambda lines: ("-----BEGIN PRIVATE KEY-----\n" + "\n".join(lines) + "\n-----END PRIVATE KEY-----",
                       "".join(lines))),
    st.tuples(chars(string.ascii_lowercase, 10), chars(string.ascii_lowercase, 8)).map(
        lambda p: (f"{p[0]}@{p[1]}.example",) * 2),
)

FILLER = st.sampled_from(["", " ", "\n", " note: ", "Zoë – ", "日本 ", "call 415-555-2671 ", "\t|\t"])


@st.composite
def texts(draw):
    """A text mixing secrets and filler, and the secrets it holds."""
    parts, secrets = [], []
    for _ in range(draw(st.integers(1, 4))):
        shown, secret = draw(SECRETS)
        parts += [draw(FILLER), shown]
        secrets.append(secret)
    parts.append(draw(FILLER))
    return "".join(parts), secrets


def runs(secret):
    data = secret.encode()
    return {data[i:i + 8] for i in range(max(1, len(data) - 7))}


def leaked(shown, secrets):
    data = shown.encode("utf-8", "surrogatepass")
    return [s for s in secrets if any(run in data for run in runs(s))]


def exposed(error):
    """Everything an exception shows: its str, its repr, and the repr of every attribute the
    module or the interpreter set on it."""
    shown = [str(error), repr(error)]
    for name in ("code", "reason", "path", "finding_index", "object", "encoding", "start", "end"):
        shown.append(repr(getattr(error, name, None)))
    return shown


def check_records(value, secrets):
    """The repr and str of every record reachable from a result, Finding's repr excepted."""
    if isinstance(value, list):
        for item in value:
            check_records(item, secrets)
        return
    if isinstance(value, (dict, str, int, float)) or value is None:
        return  # data, not records
    if not isinstance(value, q.Finding):
        for shown in (repr(value), str(value)):
            assert not leaked(shown, secrets), shown
    for name in dir(value):
        if not name.startswith("_") and name != "data":
            check_records(getattr(value, name), secrets)


def outcome(call, secrets):
    """Calls, then checks the result's records or the exception."""
    try:
        result = call()
    except (q.QuilBayConfigurationError, q.QuilBayFindingError, q.QuilBayKeyProviderError,
            UnicodeEncodeError, TypeError) as err:
        for shown in exposed(err):
            assert not leaked(shown, secrets), shown
        return err
    check_records(result, secrets)
    return result


def configs(secret):
    """Scan and transformation configurations, valid ones and ones refused, some carrying the
    secret as a value (never as a key, whose path is shown by design)."""
    scan = st.sampled_from([
        None, {}, {"locale": "de"}, {"entities": ["EMAIL", "API_KEY"]}, {"detect_uuid": True},
        {"format": "env"}, {"locale": secret}, {"entities": [secret]}, {"format": secret},
        {"entities": "EMAIL"}, {"detect_uuid": secret}, {"entities": ["EMAIL", "EMAIL"]},
    ])
    strategy = st.sampled_from([
        {"strategy": "redact"}, {"strategy": "remove"}, {"strategy": "mask"},
        {"strategy": "mask", "reveal": {"direction": "last", "count": 4}},
        {"strategy": "mask", "character": secret}, {"strategy": secret},
        {"strategy": "pseudonymize", "key_ref": secret}, {"strategy": "tokenize", "token_ref": secret},
        {"strategy": "redact", "reveal": secret},
    ])
    transform = st.fixed_dictionaries({"default": strategy}, optional={
        "allow": st.sampled_from([{"exact": {"EMAIL": [secret]}}, {"regex": {"API_KEY": [{"pattern": secret}]}},
                                  {"regex": {"EMAIL": [{"pattern": "(" + secret}]}}, {"exact": {secret: ["x"]}}]),
        "entities": st.sampled_from([["EMAIL"], [secret]]),
        "overrides": st.sampled_from([{"EMAIL": {"strategy": "redact"}}, {"JWT": {"strategy": secret}}]),
    })
    return scan, transform


def broken(finding, text, secret):
    """Findings that fail validation in each of its ways, all carrying the secret."""
    r, c = finding.byte_range, finding.codepoint_range
    end = len(text.encode())
    make = q.Finding
    return [
        make(finding.entity_type, secret, r, c, "x"),  # text mismatch
        make(finding.entity_type, finding.matched_text, r, c, "x", confidence=2.0),
        make(finding.entity_type, finding.matched_text, q.TextRange(r.start, end + 5), c, "x"),
        make(finding.entity_type, finding.matched_text, r, q.TextRange(c.start + 1, c.end + 1), "x"),
        make(secret, finding.matched_text, r, c, "x"),  # unknown entity type
    ]


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data(), sample=texts(), surrogate=st.booleans())
def test_text_functions_never_show_a_secret(data, sample, surrogate):
    text, secrets = sample
    if surrogate:
        at = data.draw(st.integers(0, len(text)))
        text = text[:at] + "\udc80" + text[at:]
    scan_config, transform_config = configs(secrets[0])
    found = outcome(lambda: q.scan(text, data.draw(scan_config)), secrets)
    transform = data.draw(transform_config)
    outcome(lambda: q.scan_and_transform(text, {"transform": transform, "scan": data.draw(scan_config) or {}}),
            secrets)
    findings = found if isinstance(found, list) else []
    if findings:
        chosen = data.draw(st.sampled_from(findings))
        findings = findings + data.draw(st.lists(st.sampled_from(broken(chosen, text, secrets[0])), max_size=2))
    outcome(lambda: q.transform(text, data.draw(st.permutations(findings)), transform), secrets)


def documents(secrets_strategy):
    """A document whose values (never keys) hold secrets, sometimes with a value that makes the
    document refused."""
    leaf = secrets_strategy.map(lambda p: p[0])
    refused = st.sampled_from([float("nan"), 2**53 + 1, (1, 2), {1, 2}, b"bytes"])
    value = st.one_of(leaf, st.integers(-5, 5), st.none())
    keys = st.sampled_from(["note", "email", "first_name", "token", "a/b", "~"])
    tree = st.recursive(value, lambda inner: st.one_of(st.lists(inner, max_size=3),
                                                        st.dictionaries(keys, inner, max_size=3)), max_leaves=8)
    return st.tuples(st.dictionaries(keys, tree, min_size=1, max_size=4), st.one_of(st.none(), refused))


def leaf_secrets(document):
    found = []

    def walk(node):
        if isinstance(node, str):
            found.append(node)
        elif isinstance(node, dict):
            for child in node.values():
                walk(child)
        elif isinstance(node, (list, tuple)):
            for child in node:
                walk(child)
    walk(document)
    return found


@settings(max_examples=100, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data(), sample=documents(SECRETS))
def test_structured_functions_never_show_a_secret(data, sample):
    document, spoiler = sample
    if spoiler is not None:
        document = {**document, "bad": [spoiler]}
    secrets = [s for s in leaf_secrets(document) if len(s.encode()) >= 8] or ["\x00" * 8]
    _, transform_config = configs(secrets[0])
    scan = data.draw(st.sampled_from([None, {"locale": "de"}, {"mappings": {"/note": "PERSON"}},
                                      {"exclude": [secrets[0]]}, {"locale": secrets[0]}]))
    transform = data.draw(transform_config)
    outcome(lambda: q.discover_fields(document, scan), secrets)
    result = outcome(lambda: q.scan_structured(document, scan), secrets)
    outcome(lambda: q.scan_and_transform_structured(document, {"transform": transform, "scan": scan or {}}), secrets)
    if isinstance(result, q.StructuredScanResult):
        findings = result.findings
        if findings:
            f = data.draw(st.sampled_from(findings))
            findings += [q.StructuredFinding(f.path, g) for g in broken(f.finding, f.finding.matched_text, secrets[0])][:2]
            findings.append(q.StructuredFinding("/nowhere", f.finding))
        outcome(lambda: q.transform_structured(document, data.draw(st.permutations(findings)), transform), secrets)


class LeakyProviders:
    """Providers whose failures and answers carry the secret: in exception messages, as wrong-sized
    key material, as a malformed vault answer."""

    def __init__(self, secret, how):
        self.secret, self.how = secret, how

    async def resolve_key(self, key_ref, key_version):
        if self.how == "raise":
            raise RuntimeError(self.secret)
        return {"key": self.secret.encode(), "resolved_version": self.secret}

    async def tokenize_batch(self, scope, items):
        if self.how == "raise":
            raise RuntimeError(self.secret)
        return [{"id": self.secret, "payload": self.secret.encode(), "resolved_version": "1"} for _ in items]

    async def restore_batch(self, scope, items):
        raise RuntimeError(self.secret)


@settings(max_examples=40, deadline=None)
@given(sample=texts(), how=st.sampled_from(["raise", "answer"]),
       strategy=st.sampled_from([{"strategy": "pseudonymize", "key_ref": "k"}, {"strategy": "tokenize", "token_ref": "t"}]))
def test_manager_errors_never_show_a_provider_secret_or_the_text(sample, how, strategy):
    text, secrets = sample
    providers = LeakyProviders(secrets[-1], how)
    manager = q.PrivacyManager(providers, providers)

    async def main():
        return await manager.scan_and_transform(text, {"transform": {"default": strategy}}, {"scope": "s"})

    outcome(lambda: asyncio.run(asyncio.wait_for(main(), 10)), secrets)


@pytest.mark.parametrize("text, start, end", [
    ("secret-value-1234\ud800", 17, 18),         # at the end
    ("\udc80secret-value-1234", 0, 1),           # at the start
    ("ab\ud800\udfffcd-secret-value", 2, 4),     # a run of two: reported together
    ("x\ud800y\ud800z", 1, 2),                   # the first of two separate ones
], ids=["end", "start", "run", "first-of-two"])
@pytest.mark.parametrize("function", [
    lambda t: q.scan(t), lambda t: q.scan_and_transform(t, {"transform": {"default": {"strategy": "redact"}}}),
    lambda t: q.transform(t, [], {"default": {"strategy": "redact"}}),
    lambda t: q.Finding("EMAIL", t, q.TextRange(0, 1), q.TextRange(0, 1), "x"),
], ids=["scan", "scan_and_transform", "transform", "Finding"])
def test_unencodable_text_error_keeps_only_the_offending_characters(function, text, start, end):
    with pytest.raises(UnicodeEncodeError) as caught:
        function(text)
    err = caught.value
    try:
        text.encode("utf-8")
    except UnicodeEncodeError as reference:
        expected = reference
    assert type(err) is UnicodeEncodeError
    assert (str(err), err.encoding, err.reason, err.start, err.end) == (
        str(expected), "utf-8", "surrogates not allowed", start, end)
    assert err.object == "\ufffd" * start + text[start:end] + "\ufffd" * (len(text) - end)
    assert "secret" not in repr(err) and err.__context__ is None and err.__cause__ is None
