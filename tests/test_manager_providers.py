"""The provider protocol seen from Python: how provider failures are classified (and their
messages kept out), which response shapes are read and which are malformed, and how requests
behave when run concurrently, released, cancelled, left unawaited, or given context variables."""

import asyncio
import collections
import contextvars
import gc
import threading
import weakref
from types import SimpleNamespace

import pytest

import quilbay_core as q
from manager_cases import (REDACT, SCOPE, ProviderFailure, call, error_fields, key_for, literal, provider_error,
                           pseudonym, run, wait_until)

TEXT = "mail ann@example.com and bob@example.net"
EMAIL_KEY = {"default": REDACT, "overrides": {"EMAIL": {"strategy": "pseudonymize", "key_ref": "k"}}}
TOKENIZE = {"default": {"strategy": "tokenize", "token_ref": "t"}}
PSEUDONYMS = f"mail {pseudonym('ann@example.com', 'k')} and {pseudonym('bob@example.net', 'k')}"


def assert_provider_message_hidden(err):
    for shown in (str(err), repr(err), *map(str, err.args)):
        assert ProviderFailure.SECRET not in shown
    link = err
    while link is not None:
        assert not isinstance(link, ProviderFailure)
        link = link.__cause__ or link.__context__


# ---- failures are classified by their code attribute ----

KEY_MESSAGES = {
    "key_not_found": "key provider could not find the requested key",
    "key_access_denied": "key provider denied access to the requested key",
    "key_provider_unavailable": "key provider is temporarily unavailable",
    "key_provider_error": "key provider could not resolve the requested key",
}
GENERIC_KEY = "key_provider_error"


class RaisingKeyProvider:
    """resolve_key raises before returning anything awaitable."""

    def __init__(self, failure):
        self.failure = failure

    def resolve_key(self, key_ref, key_version):
        raise self.failure


@pytest.mark.parametrize(
    "code, expected, raised_by",
    [
        ("key_not_found", "key_not_found", "coroutine"),
        ("key_access_denied", "key_access_denied", "coroutine"),
        ("key_provider_unavailable", "key_provider_unavailable", "coroutine"),
        ("key_access_denied", "key_access_denied", "method"),  # raised before any awaitable exists
        ("KEY_NOT_FOUND", GENERIC_KEY, "coroutine"),  # codes are matched byte for byte
        (404, GENERIC_KEY, "coroutine"),
        (None, GENERIC_KEY, "coroutine"),  # no code attribute at all
        ("token_not_found", GENERIC_KEY, "coroutine"),  # a token code means nothing to a key provider
    ],
    ids=["not-found", "access-denied", "unavailable", "raised-by-method", "capitalised", "numeric", "no-code",
         "token-code"],
)
def test_key_provider_failures_are_classified(key_provider, code, expected, raised_by):
    failure = ProviderFailure(code)
    if raised_by == "coroutine":
        key_provider.errors["k"] = failure
        manager = q.PrivacyManager(key_provider)
    else:
        manager = q.PrivacyManager(RaisingKeyProvider(failure))
    with pytest.raises(q.QuilBayKeyProviderError) as err:
        call(manager.transform, TEXT, q.scan(TEXT), EMAIL_KEY)
    assert error_fields(err.value) == (expected, None, "/overrides/EMAIL/key_ref", None, KEY_MESSAGES[expected])
    assert_provider_message_hidden(err.value)


def test_a_failing_key_stops_the_request_at_its_selector(key_provider, vault):
    text = "ann@example.com 415-555-2671 078-05-1120"
    config = {"default": {"strategy": "tokenize", "token_ref": "t"},
              "overrides": {name: {"strategy": "pseudonymize", "key_ref": ref}
                            for name, ref in (("EMAIL", "a"), ("PHONE", "b"), ("SSN", "c"))}}
    key_provider.errors["b"] = ProviderFailure("key_provider_unavailable")
    assert provider_error(q.PrivacyManager(key_provider, vault).transform, text, q.scan(text), config, SCOPE) == (
        "key_provider_unavailable", None, "/overrides/PHONE/key_ref", None, KEY_MESSAGES["key_provider_unavailable"])
    assert key_provider.calls == [("a", None), ("b", None)]
    assert vault.tokenize_calls == []


TOKEN_MESSAGES = {
    "token_not_found": "token was not found",
    "token_expired": "token has expired",
    "token_access_denied": "token access was denied",
    "token_provider_unavailable": "token provider is temporarily unavailable",
    "token_provider_error": "token provider could not complete the request",
}
GENERIC_TOKEN = "token_provider_error"


@pytest.mark.parametrize("operation", ["tokenize", "restore"])
@pytest.mark.parametrize(
    "code, expected",
    [
        ("token_not_found", "token_not_found"),
        ("token_expired", "token_expired"),
        ("token_access_denied", "token_access_denied"),
        ("token_provider_unavailable", "token_provider_unavailable"),
        ("Token_Expired", GENERIC_TOKEN),
        (410, GENERIC_TOKEN),
        (None, GENERIC_TOKEN),
        ("key_not_found", GENERIC_TOKEN),  # a key code means nothing to a token provider
    ],
    ids=["not-found", "expired", "access-denied", "unavailable", "capitalised", "numeric", "no-code", "key-code"],
)
def test_token_provider_failures_are_classified(vault, operation, code, expected):
    vault.error = ProviderFailure(code)
    manager = q.PrivacyManager(token_provider=vault)
    with pytest.raises(q.QuilBayKeyProviderError) as err:
        if operation == "tokenize":
            call(manager.transform, TEXT, q.scan(TEXT), TOKENIZE, SCOPE)
        else:
            call(manager.restore, f"see {literal('t', '7', b'p0')}", SCOPE)
    assert error_fields(err.value) == (expected, None, None, None, TOKEN_MESSAGES[expected])
    assert_provider_message_hidden(err.value)


def test_scan_and_transform_prefixes_only_errors_with_a_path(key_provider, vault):
    key_provider.errors["k"] = ProviderFailure("key_not_found")
    config = {"transform": {"default": {"strategy": "pseudonymize", "key_ref": "k"}}}
    assert provider_error(q.PrivacyManager(key_provider).scan_and_transform, TEXT, config) == (
        "key_not_found", None, "/transform/default/key_ref", None, KEY_MESSAGES["key_not_found"])
    vault.error = ProviderFailure("token_expired")
    assert provider_error(q.PrivacyManager(token_provider=vault).scan_and_transform, TEXT, {"transform": TOKENIZE},
                          SCOPE) == ("token_expired", None, None, None, TOKEN_MESSAGES["token_expired"])


# ---- key responses ----

class RespondingKeyProvider:
    """resolve_key returns whatever `respond` makes of the right key."""

    def __init__(self, respond):
        self.respond = respond

    def resolve_key(self, key_ref, key_version):
        return self.respond(key_for(key_ref, key_version))


async def later(value):
    return value


class Deferred:
    """An awaitable that is neither a coroutine nor a future."""

    def __init__(self, value):
        self.value = value

    def __await__(self):
        yield from asyncio.sleep(0).__await__()
        return self.value


@pytest.mark.parametrize(
    "respond, version",
    [
        (lambda key: later({"key": key, "resolved_version": "r"}), "r"),
        (lambda key: later(SimpleNamespace(key=key, resolved_version="r")), "r"),
        (lambda key: later(collections.OrderedDict(key=bytearray(key), resolved_version="r")), "r"),
        (lambda key: later({"key": list(key), "resolved_version": "r"}), "r"),
        (lambda key: later({"key": key, "resolved_version": " r "}), " r "),  # kept as given
        (lambda key: Deferred({"key": key, "resolved_version": "r"}), "r"),
    ],
    ids=["dict", "attributes", "dict-subclass-bytearray", "integer-list", "spaced-version", "custom-awaitable"],
)
def test_key_responses_that_are_read(respond, version):
    result = call(q.PrivacyManager(RespondingKeyProvider(respond)).transform, TEXT, q.scan(TEXT), EMAIL_KEY)
    assert result.text == PSEUDONYMS
    assert {t.resolved_key_version for t in result.transformations} == {version}


@pytest.mark.parametrize(
    "respond, code",
    [
        (lambda key: later({"key": "k" * 32, "resolved_version": "r"}), "invalid_key_material"),  # str is not bytes
        (lambda key: later({"key": key[:31], "resolved_version": "r"}), "invalid_key_material"),
        (lambda key: later({"key": key + b"!", "resolved_version": "r"}), "invalid_key_material"),
        (lambda key: later({"key": [256] * 32, "resolved_version": "r"}), "invalid_key_material"),
        (lambda key: later({"key": key}), "invalid_key_material"),
        (lambda key: later({"key": key, "resolved_version": " \u3000"}), "invalid_key_material"),
        (lambda key: later({"key": key, "resolved_version": 2}), "invalid_key_material"),
        (lambda key: later(None), "invalid_key_material"),
        (lambda key: {"key": key, "resolved_version": "r"}, "key_provider_error"),  # a plain function's result
        (lambda key: None, "key_provider_error"),
    ],
    ids=["str-key", "31-bytes", "33-bytes", "integers-out-of-range", "no-version", "blank-version",
         "numeric-version", "none", "not-awaitable", "none-not-awaitable"],
)
def test_key_responses_that_are_refused(respond, code):
    manager = q.PrivacyManager(RespondingKeyProvider(respond))
    message = "key provider returned invalid key material" if code == "invalid_key_material" else KEY_MESSAGES[code]
    assert provider_error(manager.transform, TEXT, q.scan(TEXT), EMAIL_KEY) == (
        code, None, "/overrides/EMAIL/key_ref", None, message)


# ---- token responses ----

def with_member(**changes):
    return lambda answers: [{**answer, **changes} for answer in answers]


def broken_iteration(answers):
    yield answers[0]
    raise ProviderFailure("token_expired")  # a malformed response, not a provider failure


@pytest.mark.parametrize(
    "reshape, version",
    [
        (lambda answers: (answer for answer in answers), "7"),
        (tuple, "7"),
        (lambda answers: [SimpleNamespace(**answer) for answer in answers], "7"),
        (lambda answers: [{**a, "payload": bytearray(a["payload"])} for a in answers], "7"),
        (lambda answers: [{**a, "payload": list(a["payload"])} for a in answers], "7"),
        (with_member(resolved_version=" 7 "), " 7 "),  # written into the literal untrimmed
    ],
    ids=["generator", "tuple", "attributes", "bytearray-payload", "integer-list-payload", "spaced-version"],
)
def test_tokenize_responses_that_are_read(vault, reshape, version):
    vault.reshape_tokenize = reshape
    result = call(q.PrivacyManager(token_provider=vault).transform, TEXT, q.scan(TEXT), TOKENIZE, SCOPE)
    ann, bob = (literal("t", version, vault.payload_of("tenant-1", "t", v)) for v in ("ann@example.com",
                                                                                       "bob@example.net"))
    assert result.text == f"mail {ann} and {bob}"
    assert {t.resolved_token_version for t in result.transformations} == {version}


TOKEN_MATERIAL = ("invalid_token_material", None, None, None, "token provider returned invalid token material")


@pytest.mark.parametrize(
    "reshape",
    [
        lambda answers: {answer["id"]: answer for answer in answers},  # iterates the ids
        lambda answers: None,
        lambda answers: [{k: v for k, v in a.items() if k != "payload"} for a in answers],
        lambda answers: [{**a, "payload": a["payload"].decode()} for a in answers],
        with_member(id=0),
        lambda answers: answers[:-1],
        lambda answers: answers + [{**answers[0], "id": "9"}],
        lambda answers: answers + answers[:1],
        with_member(payload=b""),
        with_member(resolved_version="  "),
        broken_iteration,
        lambda answers: [],
    ],
    ids=["dict", "none", "missing-payload", "str-payload", "numeric-id", "unanswered", "unknown-id",
         "repeated-id", "empty-payload", "blank-version", "iteration-raises", "empty"],
)
def test_tokenize_responses_that_are_refused(vault, reshape):
    vault.reshape_tokenize = reshape
    with pytest.raises(q.QuilBayKeyProviderError) as err:
        call(q.PrivacyManager(token_provider=vault).transform, TEXT, q.scan(TEXT), TOKENIZE, SCOPE)
    assert error_fields(err.value) == TOKEN_MATERIAL
    assert_provider_message_hidden(err.value)


def tokenize_then_restore(vault):
    manager = q.PrivacyManager(token_provider=vault)

    async def scenario():
        tokenized = await manager.transform(TEXT, q.scan(TEXT), TOKENIZE, SCOPE)
        return await manager.restore(tokenized.text, SCOPE)

    return run(scenario())


@pytest.mark.parametrize(
    "reshape",
    [lambda answers: (answer for answer in answers), lambda answers: [SimpleNamespace(**a) for a in answers]],
    ids=["generator", "attributes"],
)
def test_restore_responses_that_are_read(vault, reshape):
    vault.reshape_restore = reshape
    assert tokenize_then_restore(vault).text == TEXT


@pytest.mark.parametrize(
    "reshape",
    [
        lambda answers: {answer["id"]: answer for answer in answers},
        lambda answers: None,
        with_member(value=1),
        lambda answers: [{"id": a["id"]} for a in answers],
        lambda answers: answers[:-1],
        lambda answers: answers + [{"id": "5", "value": "x"}],
        lambda answers: answers + answers[:1],
    ],
    ids=["dict", "none", "numeric-value", "missing-value", "unanswered", "unknown-id", "repeated-id"],
)
def test_restore_responses_that_are_refused(vault, reshape):
    vault.reshape_restore = reshape
    with pytest.raises(q.QuilBayKeyProviderError) as err:
        tokenize_then_restore(vault)
    assert error_fields(err.value) == TOKEN_MATERIAL


# ---- many requests, released managers, cancellation, unawaited futures, context ----

ROUND_TRIP = {"transform": {"default": {"strategy": "tokenize", "token_ref": "t"},
                            "overrides": {"PHONE": {"strategy": "pseudonymize", "key_ref": "k"}}}}


def test_fifty_concurrent_requests_share_the_providers(key_provider, vault):
    key_provider.delay = vault.delay = 0.02
    manager = q.PrivacyManager(key_provider, vault)
    phones = [f"415-555-0{i}" for i in range(100, 150)]

    async def one(i, phone):
        tokenized = await manager.scan_and_transform(f"user{i}@example.com called {phone}", ROUND_TRIP, SCOPE)
        return (await manager.restore(tokenized.text, SCOPE)).text

    async def scenario():
        return await asyncio.gather(*(one(i, phone) for i, phone in enumerate(phones)))

    assert run(scenario()) == [f"user{i}@example.com called {pseudonym(phone, 'k')}" for i, phone in enumerate(phones)]
    assert (len(key_provider.calls), len(vault.tokenize_calls), len(vault.restore_calls)) == (50, 50, 50)
    assert key_provider.max_active > 1  # requests wait for their providers side by side


class GatedKeys:
    def __init__(self, gate):
        self.gate = gate

    async def resolve_key(self, key_ref, key_version):
        await self.gate.wait()
        return {"key": key_for(key_ref, key_version), "resolved_version": "v1"}


def test_requests_in_flight_outlive_their_manager():
    async def scenario():
        gate = asyncio.Event()
        provider = GatedKeys(gate)
        probe = weakref.ref(provider)
        manager = q.PrivacyManager(provider)
        futures = [manager.transform(TEXT, q.scan(TEXT), EMAIL_KEY) for _ in range(5)]
        del manager, provider
        gc.collect()
        await asyncio.sleep(0.02)
        alive_while_pending = probe() is not None
        gate.set()
        texts = [result.text for result in await asyncio.gather(*futures)]
        del futures
        await wait_until(lambda: gc.collect() >= 0 and probe() is None)  # released once all calls are done
        return alive_while_pending, texts

    alive_while_pending, texts = run(scenario())
    assert alive_while_pending
    assert texts == [PSEUDONYMS] * 5


CANCEL_TEXT = "ann@example.com, 415-555-2671, 078-05-1120"
CANCEL_CONFIG = {"transform": {"default": {"strategy": "tokenize", "token_ref": "t"}, "overrides": {
    "EMAIL": {"strategy": "pseudonymize", "key_ref": "a"}, "PHONE": {"strategy": "pseudonymize", "key_ref": "b"}}}}


async def cancel(future, how):
    if how == "future":
        future.cancel()
        with pytest.raises(asyncio.CancelledError):
            await future
    elif how == "awaiting-task":
        async def wait():
            return await future
        waiter = asyncio.ensure_future(wait())
        await asyncio.sleep(0)  # let the task start awaiting the future
        waiter.cancel()
        with pytest.raises(asyncio.CancelledError):
            await waiter
    else:
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(future, 0.05)


@pytest.mark.parametrize("how", ["future", "awaiting-task", "timeout"])
@pytest.mark.parametrize("stage", ["key", "token"])
def test_cancelling_cancels_the_pending_provider_call(key_provider, vault, stage, how):
    manager = q.PrivacyManager(key_provider, vault)
    pending = key_provider if stage == "key" else vault

    async def scenario():
        pending.gate = asyncio.Event()
        future = manager.scan_and_transform(CANCEL_TEXT, CANCEL_CONFIG, SCOPE)
        await wait_until(lambda: pending.active == 1)
        await cancel(future, how)
        assert future.cancelled()
        await wait_until(lambda: pending.cancelled == 1)  # the provider's own coroutine saw the cancellation
        await asyncio.sleep(0.1)  # room for a provider call that must not come
        calls = (list(key_provider.calls), len(vault.tokenize_calls))
        pending.gate.set()
        later_result = await manager.scan_and_transform(CANCEL_TEXT, CANCEL_CONFIG, SCOPE)
        return calls, later_result.text

    calls, later_text = run(scenario())
    assert calls == (([("a", None)], 0) if stage == "key" else ([("a", None), ("b", None)], 1))
    assert later_text.startswith(f"{pseudonym('ann@example.com', 'a')}, {pseudonym('415-555-2671', 'b')}, QBTOKENv1(")


def test_futures_never_awaited_still_run_their_provider_calls(key_provider, vault):
    manager = q.PrivacyManager(key_provider, vault)

    async def scenario():
        manager.scan_and_transform(CANCEL_TEXT, CANCEL_CONFIG, SCOPE)  # dropped at once
        kept = manager.scan_and_transform(CANCEL_TEXT, CANCEL_CONFIG, SCOPE)
        await wait_until(lambda: kept.done() and len(vault.tokenize_calls) == 2)
        return kept

    kept = run(scenario())
    assert sorted(key_provider.calls) == [("a", None), ("a", None), ("b", None), ("b", None)]
    assert kept.result().text.startswith(pseudonym("ann@example.com", "a"))


REQUEST_ID = contextvars.ContextVar("request_id")


class ContextRecorder:
    """Records, from inside each provider coroutine, the request id it sees and its thread."""

    def __init__(self):
        self.seen = []

    def note(self, what):
        self.seen.append((what, REQUEST_ID.get("unset"), threading.get_ident()))

    async def resolve_key(self, key_ref, key_version):
        self.note(key_ref)
        return {"key": key_for(key_ref, key_version), "resolved_version": "1"}

    async def tokenize_batch(self, scope, items):
        self.note(items[0]["exact_value"])
        return [{"id": item["id"], "payload": item["exact_value"].encode(), "resolved_version": "1"} for item in items]

    async def restore_batch(self, scope, items):
        self.note(items[0]["payload"].decode() + " restored")
        return [{"id": item["id"], "value": item["payload"].decode()} for item in items]


def test_provider_coroutines_see_the_callers_context_on_the_loop_thread():
    recorder = ContextRecorder()
    manager = q.PrivacyManager(recorder, recorder)

    async def one(i):
        text = f"user{i}@example.com called 415-555-0{100 + i}"
        config = {"transform": {"default": {"strategy": "tokenize", "token_ref": "t"},
                                "overrides": {"EMAIL": {"strategy": "pseudonymize", "key_ref": f"k{i}"}}}}
        REQUEST_ID.set(f"r{i}")
        future = manager.scan_and_transform(text, config, SCOPE)
        REQUEST_ID.set("changed after the call")  # the snapshot was taken by the call
        tokenized = await future
        REQUEST_ID.set(f"s{i}")
        await manager.restore(tokenized.text, SCOPE)

    async def scenario():
        await asyncio.gather(*(one(i) for i in range(5)))
        return threading.get_ident()

    loop_thread = run(scenario())
    expected = {(f"k{i}", f"r{i}") for i in range(5)} | {(f"415-555-0{100 + i}", f"r{i}") for i in range(5)} | {
        (f"415-555-0{100 + i} restored", f"s{i}") for i in range(5)}
    assert {(what, seen) for what, seen, _ in recorder.seen} == expected
    assert len(recorder.seen) == 15
    assert {thread for _, _, thread in recorder.seen} == {loop_thread}
