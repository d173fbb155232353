"""Fake key and token providers for the PrivacyManager tests. Each fixture gives a fresh instance;
a test steers a fake through its attributes."""

import asyncio

import pytest

import quilbay_core
from manager_cases import ProviderFailure, call, key_for


class Pending:
    """Shared behaviour of the fakes: an optional gate or delay, and counting in-flight and
    cancelled coroutines."""

    def __init__(self):
        self.gate = None  # an asyncio.Event the coroutine awaits before answering
        self.delay = 0.0
        self.active = self.max_active = self.cancelled = 0

    async def pause(self):
        self.active += 1
        self.max_active = max(self.max_active, self.active)
        try:
            if self.gate is not None:
                await self.gate.wait()
            if self.delay:
                await asyncio.sleep(self.delay)
        except asyncio.CancelledError:
            self.cancelled += 1
            raise
        finally:
            self.active -= 1


class FakeKeyProvider(Pending):
    def __init__(self):
        super().__init__()
        self.calls = []   # (key_ref, key_version) in call order
        self.errors = {}  # key_ref -> exception raised instead of answering

    async def resolve_key(self, key_ref, key_version):
        self.calls.append((key_ref, key_version))
        await self.pause()
        if key_ref in self.errors:
            raise self.errors[key_ref]
        return {"key": key_for(key_ref, key_version), "resolved_version": key_version or "v1"}


class FakeVault(Pending):
    """In-memory token vault: one payload per (scope, token_ref, value), restorable in its scope."""

    def __init__(self):
        super().__init__()
        self.tokenize_calls = []  # (scope, items) per call
        self.restore_calls = []
        self.error = None
        self.version = "7"
        self.reverse_answers = False
        self.reshape_tokenize = None
        self.reshape_restore = None
        self._payloads = {}
        self._values = {}

    def payload_of(self, scope, token_ref, value):
        key = (scope, token_ref, value)
        if key not in self._payloads:
            payload = f"p{len(self._payloads)}".encode()
            self._payloads[key] = payload
            self._values[(scope, payload)] = value
        return self._payloads[key]

    def _answer(self, answers, reshape):
        if self.reverse_answers:
            answers.reverse()
        return reshape(answers) if reshape else answers

    async def tokenize_batch(self, scope, items):
        self.tokenize_calls.append((scope, items))
        await self.pause()
        if self.error is not None:
            raise self.error
        answers = [{"id": item["id"], "payload": self.payload_of(scope, item["token_ref"], item["exact_value"]),
                    "resolved_version": self.version} for item in items]
        return self._answer(answers, self.reshape_tokenize)

    async def restore_batch(self, scope, items):
        self.restore_calls.append((scope, items))
        await self.pause()
        if self.error is not None:
            raise self.error
        if any((scope, item["payload"]) not in self._values for item in items):
            raise ProviderFailure("token_not_found")
        answers = [{"id": item["id"], "value": self._values[(scope, item["payload"])]} for item in items]
        return self._answer(answers, self.reshape_restore)


@pytest.fixture
def key_provider():
    return FakeKeyProvider()


@pytest.fixture
def vault():
    return FakeVault()


class ThroughManager:
    """The provider-free module functions, answered by a PrivacyManager's methods of the same name."""

    def __init__(self, manager):
        self.manager = manager

    def __getattr__(self, name):
        return lambda *args: call(getattr(self.manager, name), *args)


@pytest.fixture(params=["function", "manager"])
def entry(request, key_provider, vault):
    """The synchronous module, or a manager that must give the same answers without asking a provider."""
    if request.param == "function":
        yield quilbay_core
        return
    yield ThroughManager(quilbay_core.PrivacyManager(key_provider, vault))
    assert (key_provider.calls, vault.tokenize_calls, vault.restore_calls) == ([], [], [])
