"""PrivacyManager on text: construction, what is checked when a method is called, the
provider-free strategies (which must agree with the synchronous functions), pseudonyms,
tokenization and restoration, and the paths at which a missing provider is reported."""

import asyncio
import inspect

import pytest

import quilbay_core as q
from manager_cases import (KEY_REQUIRED, REDACT, SCOPE, TOKEN_REQUIRED, call, error_fields, literal,
                           provider_error, pseudonym, run, span)

OPTIONS_MESSAGE = "structured request options must be JSON-compatible"
DATA_MESSAGE = "data must be a JSON object or array with finite numbers and safe integers"


# ---- construction ----

async def answer(*args):
    return None


def provider(**members):
    return type("Provider", (), members)()


KEY_MISSING = "key provider must define resolve_key(key_ref, key_version)"
KEY_NOT_CALLABLE = "provider resolve_key attribute must be callable"
TOKEN_INCOMPLETE = "token provider must define tokenize_batch and restore_batch"


@pytest.mark.parametrize(
    "key, token, message",
    [
        (provider(), None, KEY_MISSING),
        (provider(resolve_key="k"), None, KEY_NOT_CALLABLE),
        (provider(resolve_key=property(lambda self: 1 / 0)), None, KEY_MISSING),  # a lookup that raises
        (None, provider(tokenize_batch=answer), TOKEN_INCOMPLETE),
        (None, provider(restore_batch=answer), TOKEN_INCOMPLETE),
        (None, provider(tokenize_batch=answer, restore_batch=7), TOKEN_INCOMPLETE),
        (None, provider(tokenize_batch="t", restore_batch=answer), TOKEN_INCOMPLETE),
        (provider(), provider(), KEY_MISSING),  # the key provider is checked first
    ],
    ids=["no-resolve-key", "resolve-key-not-callable", "lookup-raises", "no-restore", "no-tokenize",
         "restore-not-callable", "tokenize-not-callable", "key-first"],
)
def test_constructor_rejects_incomplete_providers(key, token, message):
    with pytest.raises(TypeError) as err:
        q.PrivacyManager(key, token)
    assert type(err.value) is TypeError and str(err.value) == message


def test_constructor_takes_either_provider_or_none(key_provider, vault):
    for manager in (q.PrivacyManager(), q.PrivacyManager(None, None), q.PrivacyManager(key_provider),
                    q.PrivacyManager(token_provider=vault, provider=key_provider)):
        assert isinstance(manager, q.PrivacyManager)
    with pytest.raises(TypeError):
        q.PrivacyManager(key_provider, vault, None)


@pytest.mark.parametrize(
    "method, signature",
    [
        ("transform", "(text, findings, config, context=None)"),
        ("scan_and_transform", "(text, config, context=None)"),
        ("restore", "(text, context)"),
        ("transform_structured", "(data, findings, config, context=None)"),
        ("scan_and_transform_structured", "(data, config, context=None)"),
        ("restore_structured", "(data, context)"),
    ],
)
def test_method_signatures(method, signature):
    assert str(inspect.signature(getattr(q.PrivacyManager(), method))) == signature


def test_class_surface():
    cls = q.PrivacyManager
    assert str(inspect.signature(cls)) == "(provider=None, token_provider=None)"
    assert cls.__doc__ == "Provider-backed asynchronous privacy manager."
    assert (cls.__module__, cls.__qualname__, cls.__bases__) == ("builtins", "PrivacyManager", (object,))
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(AttributeError):
        q.PrivacyManager().extra = 1


# ---- what a method checks before it returns ----

VALID_CALLS = [
    ("transform", ("a@b.io", [], {"default": REDACT})),
    ("scan_and_transform", ("a@b.io", {"transform": {"default": REDACT}})),
    ("restore", ("text", SCOPE)),
    ("transform_structured", ({"a": "x"}, [], {"default": REDACT})),
    ("scan_and_transform_structured", ({"a": "x"}, {"transform": {"default": REDACT}})),
    ("restore_structured", ({"a": "x"}, SCOPE)),
]


@pytest.mark.parametrize("method, args", VALID_CALLS, ids=[m for m, _ in VALID_CALLS])
def test_methods_need_a_running_event_loop(method, args):
    with pytest.raises(RuntimeError) as err:
        getattr(q.PrivacyManager(), method)(*args)
    assert type(err.value) is RuntimeError


@pytest.mark.parametrize(
    "method, args, path",
    [("transform", ("t", [], {"default": {}}), "/default/strategy"),
     ("restore", ("t", {"scope": " "}), "/context/scope")],
)
def test_configuration_is_checked_before_the_event_loop(method, args, path):
    with pytest.raises(q.QuilBayConfigurationError) as err:
        getattr(q.PrivacyManager(), method)(*args)
    assert err.value.path == path


def config_error(reason, path, message):
    return q.QuilBayConfigurationError, ("invalid_configuration", reason, path, None, message)


P = pytest.param
CALL_TIME_ERRORS = [
    P("transform", ("t", [], {"default": {}}),
      config_error("missing_field", "/default/strategy", "strategy configuration requires strategy"), id="config"),
    P("transform", ("t", [], {"default": {}}, "bad context"),
      config_error("missing_field", "/default/strategy", "strategy configuration requires strategy"),
      id="config-before-context"),
    P("transform", ("t", [], {"default": REDACT}, "scope"),
      config_error("invalid_type", "/context", "context must be an object"), id="context-not-object"),
    P("transform", ("t", [], {"default": REDACT}, {}),
      config_error("missing_field", "/context/scope", "token operations require scope"), id="no-scope"),
    P("transform", ("t", [], {"default": REDACT}, {"scope": 1}),
      config_error("invalid_type", "/context/scope", "scope must be a string"), id="scope-not-str"),
    P("transform", ("t", [], {"default": REDACT}, {"scope": " \t"}),
      config_error("empty_value", "/context/scope", "scope must not be empty or whitespace-only"), id="blank-scope"),
    P("transform", ("t", [], {"default": REDACT}, {"scope": "s", "x": 1}),
      config_error("unknown_field", "/context/x", "configuration contains an unknown field"), id="context-extra-key"),
    # the context is converted from its own root, before the context parser sees it
    P("transform", ("t", [], {"default": REDACT}, {"scope": float("nan")}),
      config_error("invalid_type", "/scope", "configuration number must be finite"), id="context-nan"),
    P("scan_and_transform", ("t", {}),
      config_error("missing_field", "/transform", "scan-and-transform configuration requires transform"),
      id="no-transform"),
    P("scan_and_transform", ("t", {"transform": {"default": {"strategy": "Redact"}}}),
      config_error("invalid_value", "/transform/default/strategy",
                   "strategy must be redact, mask, remove, pseudonymize, or tokenize"), id="transform-prefix"),
    P("scan_and_transform", ("t", {"transform": {"default": REDACT}, "scan": {"bogus": 1}}),
      config_error("unknown_field", "/scan/bogus", "configuration contains an unknown field"), id="scan-prefix"),
    P("restore", ("t", None), config_error("invalid_type", "/context", "context must be an object"),
      id="restore-none-context"),
    P("restore_structured", ({"a": "x"}, None), config_error("invalid_type", "", OPTIONS_MESSAGE),
      id="restore-structured-none-context"),
    P("restore_structured", ({"a": "x"}, {"scope": ""}),
      config_error("empty_value", "/context/scope", "scope must not be empty or whitespace-only"),
      id="restore-structured-blank-scope"),
    P("transform_structured", ({"a": "x"}, [], None), config_error("invalid_type", "", OPTIONS_MESSAGE),
      id="structured-none-config"),
    P("transform_structured", ({"a": "x"}, [], {"default": REDACT}, ("scope",)),
      config_error("invalid_type", "", OPTIONS_MESSAGE), id="structured-tuple-context"),
    P("transform_structured", ({"a": "x"}, [], {"default": REDACT}, {"scope": "s", "x": 1}),
      config_error("unknown_field", "/context/x", "configuration contains an unknown field"),
      id="structured-context-extra-key"),
    P("scan_and_transform_structured", (("x",), None), config_error("invalid_type", "/data", DATA_MESSAGE),
      id="data-before-config"),
    P("scan_and_transform_structured", ({"a": "x"}, {"transform": {"default": REDACT}, "scan": {"entities": []}}),
      config_error("unknown_field", "/scan/entities", "configuration contains an unknown field"),
      id="structured-scan-prefix"),
    P("transform", ("t", "not a list", {"default": REDACT}), (TypeError, None), id="str-findings"),
    P("transform", (b"t", [], {"default": REDACT}), (TypeError, None), id="bytes-text"),
    P("transform", ("\ud800", [], {"default": REDACT}), (UnicodeEncodeError, None), id="lone-surrogate"),
    P("transform_structured", ({"a": "x"}, [span("x", "x")], {"default": REDACT}), (TypeError, None),
      id="plain-finding-in-document"),
    P("restore", ("t",), (TypeError, None), id="restore-without-context"),
]


@pytest.mark.parametrize("method, args, expected", CALL_TIME_ERRORS)
def test_argument_and_configuration_errors_are_raised_by_the_call(method, args, expected, key_provider, vault):
    error, fields = expected
    manager = q.PrivacyManager(key_provider, vault)

    async def scenario():
        with pytest.raises(error) as err:
            getattr(manager, method)(*args)  # raised here: no future exists to await
        await asyncio.sleep(0.01)
        return err.value

    raised = run(scenario())
    if fields:
        assert error_fields(raised) == fields
    assert (key_provider.calls, vault.tokenize_calls, vault.restore_calls) == ([], [], [])


# ---- redact, mask and remove: the manager agrees with the synchronous functions ----

SCANNED = "Reach maria@example.org or 415-555-2671."
ZOE = "Hi Zoë, Zoë!"
BAD_CONFIDENCE = q.Finding("X", "c", q.TextRange(2, 3), q.TextRange(2, 3), "d", confidence=1.5)
OUTSIDE = q.Finding("X", "b", q.TextRange(1, 9), q.TextRange(1, 9), "d")

SHARED_TEXT_CASES = [
    ("scan_and_transform", (SCANNED, {"transform": {"default": REDACT}}), "Reach [EMAIL] or [PHONE]."),
    ("scan_and_transform", (SCANNED, {"scan": {"entities": ["PHONE"]}, "transform": {
        "default": REDACT, "overrides": {"PHONE": {"strategy": "mask", "reveal": {"direction": "last", "count": 4}}}}}),
     "Reach maria@example.org or ********2671."),
    ("scan_and_transform", (SCANNED, {"transform": {"default": {"strategy": "remove"},
                                                    "allow": {"exact": {"EMAIL": ["maria@example.org"]}}}}),
     "Reach maria@example.org or ."),
    # provider strategies of entity types that are not selected need no provider
    ("scan_and_transform", (SCANNED, {"transform": {"default": REDACT, "overrides": {
        "SSN": {"strategy": "pseudonymize", "key_ref": "k"}, "DATE": {"strategy": "tokenize", "token_ref": "t"}}}}),
     "Reach [EMAIL] or [PHONE]."),
    ("transform", (ZOE, [span(ZOE, "Zoë", "NAME", 1), span(ZOE, "Zoë", "NAME")],
                   {"default": {"strategy": "mask", "character": "•", "reveal": {"direction": "first", "count": 1}}}),
     "Hi Z••, Z••!"),
    ("transform", (SCANNED, [span(SCANNED, "maria@example.org"), span(SCANNED, "415-555-2671", "PHONE")],
                   {"default": {"strategy": "pseudonymize", "key_ref": "k"}, "entities": ["ZIP"]}), SCANNED),
    ("transform", ("nothing", [], {"default": {"strategy": "tokenize", "token_ref": "t"}}), "nothing"),
    ("transform", ("abc", [span("abc", "b", "X"), BAD_CONFIDENCE], {"default": REDACT}),
     (q.QuilBayFindingError, ("invalid_finding", "invalid_confidence", "/findings/1/confidence", 1,
                              "finding confidence must be finite and in 0.0..=1.0"))),
    ("transform", ("abc", [OUTSIDE], {"default": {"strategy": "pseudonymize", "key_ref": "k"}}),
     (q.QuilBayFindingError, ("invalid_finding", "out_of_bounds", "/findings/0/byte_range", 0,
                              "finding byte range is outside the source text"))),
    ("scan_and_transform", (SCANNED, {"transform": {"default": REDACT}, "scan": {"locale": "xx"}}),
     (q.QuilBayConfigurationError, ("invalid_configuration", "invalid_value", "/scan/locale", None,
                                    "unsupported scan locale"))),
]


@pytest.mark.parametrize("method, args, expected", SHARED_TEXT_CASES,
                         ids=["redact", "mask-override", "remove-allowlist", "unused-provider-strategies",
                              "mask-multibyte", "restricted-away", "no-findings", "invalid-confidence",
                              "invalid-finding-before-keys", "scan-config"])
def test_provider_free_text_strategies_agree_with_the_functions(entry, method, args, expected):
    if isinstance(expected, str):
        result = getattr(entry, method)(*args)
        assert result.text == expected
        assert result == getattr(q, method)(*args)
    else:
        error, fields = expected
        with pytest.raises(error) as err:
            getattr(entry, method)(*args)
        assert error_fields(err.value) == fields


# ---- pseudonyms ----

MAILS = "ann@example.com, bob@example.net, ann@example.com; call 415-555-2671 or 415-555-2671"


def test_pseudonyms_resolve_each_key_once_in_selector_order(key_provider):
    findings = [span(MAILS, "415-555-2671", "PHONE", 1), span(MAILS, "ann@example.com"),
                span(MAILS, "bob@example.net"), span(MAILS, "ann@example.com", nth=1), span(MAILS, "call", "WORD"),
                span(MAILS, "415-555-2671", "PHONE"), span(MAILS, " or ", "CONJ")]
    config = {"default": REDACT, "overrides": {
        "EMAIL": {"strategy": "pseudonymize", "key_ref": "b"},
        "WORD": {"strategy": "pseudonymize", "key_ref": "b"},  # shares the EMAIL key
        "PHONE": {"strategy": "pseudonymize", "key_ref": "a", "key_version": "2"},
        "CONJ": {"strategy": "pseudonymize", "key_ref": "a"}}}
    key_provider.delay = 0.01  # overlapping calls would show in max_active
    result = call(q.PrivacyManager(key_provider).transform, MAILS, findings, config)

    assert key_provider.calls == [("a", None), ("a", "2"), ("b", None)]
    assert key_provider.max_active == 1
    ann, bob = pseudonym("ann@example.com", "b"), pseudonym("bob@example.net", "b")
    phone = pseudonym("415-555-2671", "a", "2")
    assert result.text == (f"{ann}, {bob}, {ann}; {pseudonym('call', 'b')} {phone}"
                           f"{pseudonym(' or ', 'a')}{phone}")
    assert all(len(t.replacement) == 44 and t.replacement.endswith("=") for t in result.transformations)
    assert [(t.entity_type, t.strategy, t.key_ref, t.resolved_key_version, t.token_ref)
            for t in result.transformations] == [
        ("EMAIL", "pseudonymize", "b", "v1", None), ("EMAIL", "pseudonymize", "b", "v1", None),
        ("EMAIL", "pseudonymize", "b", "v1", None), ("WORD", "pseudonymize", "b", "v1", None),
        ("PHONE", "pseudonymize", "a", "2", None), ("CONJ", "pseudonymize", "a", "v1", None),
        ("PHONE", "pseudonymize", "a", "2", None)]


def test_pseudonyms_through_scan_and_transform_depend_only_on_text_and_key(key_provider):
    text = "ann@example.com wrote to <ann@example.com> from 415-555-2671"
    config = {"transform": {"default": {"strategy": "pseudonymize", "key_ref": "k"}}}
    result = call(q.PrivacyManager(key_provider).scan_and_transform, text, config)
    ann = pseudonym("ann@example.com", "k")
    assert result.text == f"{ann} wrote to <{ann}> from {pseudonym('415-555-2671', 'k')}"
    assert key_provider.calls == [("k", None)]
    out = result.text.encode()
    for t in result.transformations:
        assert out[t.output_byte_range.start:t.output_byte_range.end].decode() == t.replacement


# ---- tokenization and restoration ----

TOKENS = "ann@example.com and ann@example.com, call 415-555-2671"
TOKENIZE = {"default": {"strategy": "tokenize", "token_ref": "vault-a"},
            "overrides": {"PHONE": {"strategy": "tokenize", "token_ref": "vault-b"}}}


@pytest.mark.parametrize("reverse_answers", [False, True], ids=["in-order", "reversed"])
def test_tokenize_then_restore_round_trip(vault, reverse_answers):
    vault.reverse_answers = reverse_answers
    findings = [span(TOKENS, "415-555-2671", "PHONE"), span(TOKENS, "ann@example.com", nth=1),
                span(TOKENS, "ann@example.com")]
    manager = q.PrivacyManager(token_provider=vault)

    async def scenario():
        tokenized = await manager.transform(TOKENS, findings, TOKENIZE, SCOPE)
        return tokenized, await manager.restore(tokenized.text, SCOPE)

    tokenized, restored = run(scenario())

    ((scope, items),) = vault.tokenize_calls
    assert scope == "tenant-1"
    assert [list(item) for item in items] == [["id", "exact_value", "token_ref"]] * 3
    assert items == [{"id": "0", "exact_value": "ann@example.com", "token_ref": "vault-a"},
                     {"id": "1", "exact_value": "ann@example.com", "token_ref": "vault-a"},
                     {"id": "2", "exact_value": "415-555-2671", "token_ref": "vault-b"}]
    ann = literal("vault-a", "7", vault.payload_of("tenant-1", "vault-a", "ann@example.com"))
    phone = literal("vault-b", "7", vault.payload_of("tenant-1", "vault-b", "415-555-2671"))
    assert tokenized.text == f"{ann} and {ann}, call {phone}"
    assert [(t.strategy, t.token_ref, t.resolved_token_version, t.key_ref) for t in tokenized.transformations] == [
        ("tokenize", "vault-a", "7", None), ("tokenize", "vault-a", "7", None), ("tokenize", "vault-b", "7", None)]

    assert restored.text == TOKENS
    ((scope, items),) = vault.restore_calls
    assert scope == "tenant-1"
    assert [list(item) for item in items] == [["id", "token_ref", "resolved_version", "payload"]] * 2
    assert [(i["id"], i["token_ref"], i["resolved_version"], type(i["payload"])) for i in items] == [
        ("0", "vault-a", "7", bytes), ("1", "vault-b", "7", bytes)]
    assert [(r.token_ref, r.resolved_token_version) for r in restored.restorations] == [
        ("vault-a", "7"), ("vault-a", "7"), ("vault-b", "7")]
    source, out = tokenized.text.encode(), TOKENS.encode()
    for r, value in zip(restored.restorations, ["ann@example.com", "ann@example.com", "415-555-2671"]):
        assert source[r.source_byte_range.start:r.source_byte_range.end].decode().startswith("QBTOKENv1(")
        assert out[r.output_byte_range.start:r.output_byte_range.end].decode() == value
        assert TOKENS[r.output_codepoint_range.start:r.output_codepoint_range.end] == value


def test_scan_and_transform_tokenizes_in_one_batch_and_keeps_keys_apart(key_provider, vault):
    text = "ann@example.com, bob@example.net, 415-555-2671, 415-555-2672"
    config = {"transform": {"default": {"strategy": "tokenize", "token_ref": "t"},
                            "overrides": {"PHONE": {"strategy": "pseudonymize", "key_ref": "k"}}}}
    manager = q.PrivacyManager(key_provider, vault)

    async def scenario():
        tokenized = await manager.scan_and_transform(text, config, SCOPE)
        return tokenized, await manager.restore(tokenized.text, SCOPE)

    tokenized, restored = run(scenario())
    assert key_provider.calls == [("k", None)]
    assert [[item["exact_value"] for item in items] for _, items in vault.tokenize_calls] == [
        ["ann@example.com", "bob@example.net"]]
    phones = f"{pseudonym('415-555-2671', 'k')}, {pseudonym('415-555-2672', 'k')}"
    assert restored.text == f"ann@example.com, bob@example.net, {phones}"


@pytest.mark.parametrize(
    "text",
    ["no tokens here", "", "QBTOKEN without a version", "Zoë"],
)
def test_restore_without_tokens_needs_no_provider(text):
    result = call(q.PrivacyManager().restore, text, SCOPE)
    assert (result.text, result.restorations) == (text, [])


VALID_LITERAL = literal("t", "1", b"payload")


@pytest.mark.parametrize(
    "text, code, message",
    [
        (f"{VALID_LITERAL} and QBTOKENv1(5):abc", "invalid_token", "input contains an invalid token"),
        (f"{VALID_LITERAL} and QBTOKENv2(", "unsupported_token_version", "input contains an unsupported token version"),
    ],
    ids=["malformed", "version-2"],
)
def test_restore_rejects_bad_literals_before_asking_the_vault(vault, text, code, message):
    assert provider_error(q.PrivacyManager(token_provider=vault).restore, text, SCOPE) == (
        code, None, None, None, message)
    assert vault.restore_calls == []


def test_restore_of_tokens_needs_a_token_provider(key_provider):
    assert provider_error(q.PrivacyManager(key_provider).restore, f"x {VALID_LITERAL}", SCOPE) == (
        "token_provider_required", None, "/restore", None, TOKEN_REQUIRED)


def test_restore_in_another_scope_fails_with_the_vault_classification(vault):
    manager = q.PrivacyManager(token_provider=vault)

    async def scenario():
        tokenized = await manager.transform(TOKENS, [span(TOKENS, "ann@example.com")], TOKENIZE, SCOPE)
        return await manager.restore(tokenized.text, {"scope": "tenant-2"})

    with pytest.raises(q.QuilBayKeyProviderError) as err:
        run(scenario())
    assert error_fields(err.value) == ("token_not_found", None, None, None, "token was not found")


def test_tokenizing_over_an_existing_literal_is_refused(vault):
    text = f"see {VALID_LITERAL}"
    finding = span(text, VALID_LITERAL, "SECRET")
    assert provider_error(q.PrivacyManager(token_provider=vault).transform, text, [finding], TOKENIZE, SCOPE) == (
        "invalid_token", None, "/default/token_ref", None, "tokenization cannot select an existing canonical token")
    assert vault.tokenize_calls == []


# ---- where a missing provider or scope is reported ----

TEXT = "mail ann@example.com"
DOC = {"note": "mail ann@example.com"}
PSEUDONYMIZE = {"default": {"strategy": "pseudonymize", "key_ref": "k"}}
TOKENIZE_ONLY = {"default": {"strategy": "tokenize", "token_ref": "t"}}


def request(method, config, context):
    """Arguments for one manager method over the e-mail in TEXT or DOC."""
    if method == "transform":
        return TEXT, q.scan(TEXT), config, context
    if method == "scan_and_transform":
        return TEXT, {"transform": config}, context
    if method == "transform_structured":
        return DOC, q.scan_structured(DOC).findings, config, context
    return DOC, {"transform": config}, context


@pytest.mark.parametrize(
    "method, config, context, providers, code, path",
    [
        ("transform", PSEUDONYMIZE, None, "token", "key_provider_required", "/default/key_ref"),
        ("transform", TOKENIZE_ONLY, None, "both", "token_provider_required", "/default/token_ref"),
        ("transform", TOKENIZE_ONLY, SCOPE, "key", "token_provider_required", "/default/token_ref"),
        ("scan_and_transform", PSEUDONYMIZE, None, "token", "key_provider_required", "/transform/default/key_ref"),
        ("scan_and_transform", TOKENIZE_ONLY, None, "both", "token_provider_required", "/transform/default/token_ref"),
        ("scan_and_transform", TOKENIZE_ONLY, SCOPE, "key", "token_provider_required", "/transform/default/token_ref"),
        ("transform_structured", PSEUDONYMIZE, None, "token", "key_provider_required", "/default/key_ref"),
        ("transform_structured", TOKENIZE_ONLY, None, "both", "token_provider_required", "/default/token_ref"),
        # a missing token provider is blamed on the request context, not on the "transform" configuration
        ("transform_structured", TOKENIZE_ONLY, SCOPE, "key", "token_provider_required", "/context/scope"),
        ("scan_and_transform_structured", PSEUDONYMIZE, None, "token", "key_provider_required",
         "/transform/default/key_ref"),
        ("scan_and_transform_structured", TOKENIZE_ONLY, None, "both", "token_provider_required",
         "/transform/default/token_ref"),
        ("scan_and_transform_structured", TOKENIZE_ONLY, SCOPE, "key", "token_provider_required", "/context/scope"),
    ],
    ids=["text-key", "text-no-scope", "text-no-vault", "scan-key", "scan-no-scope", "scan-no-vault",
         "structured-key", "structured-no-scope", "structured-no-vault", "scan-structured-key",
         "scan-structured-no-scope", "scan-structured-no-vault"],
)
def test_missing_provider_paths(key_provider, vault, method, config, context, providers, code, path):
    manager = q.PrivacyManager(key_provider if providers in ("key", "both") else None,
                               vault if providers in ("token", "both") else None)
    message = KEY_REQUIRED if code == "key_provider_required" else TOKEN_REQUIRED
    assert provider_error(getattr(manager, method), *request(method, config, context)) == (
        code, None, path, None, message)
    assert (key_provider.calls, vault.tokenize_calls) == ([], [])


MIXED = {"default": {"strategy": "tokenize", "token_ref": "t"},
         "overrides": {"EMAIL": {"strategy": "pseudonymize", "key_ref": "k"}}}


@pytest.mark.parametrize(
    "method, text_or_doc, key_calls",
    [
        ("transform", "ann@example.com 415-555-2671", [("k", None)]),  # text: keys first, then the scope check
        ("transform_structured", {"a": "ann@example.com 415-555-2671"}, []),  # documents: tokens first
    ],
    ids=["text", "document"],
)
def test_keys_and_tokens_order_without_scope(key_provider, vault, method, text_or_doc, key_calls):
    findings = q.scan(text_or_doc) if method == "transform" else q.scan_structured(text_or_doc).findings
    manager = q.PrivacyManager(key_provider, vault)
    assert provider_error(getattr(manager, method), text_or_doc, findings, MIXED) == (
        "token_provider_required", None, "/default/token_ref", None, TOKEN_REQUIRED)
    assert key_provider.calls == key_calls and vault.tokenize_calls == []
