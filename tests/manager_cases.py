"""Helpers shared by the PrivacyManager tests: driving one event loop per call, and computing
pseudonyms and token literals independently of the module."""

import asyncio
import base64
import hashlib
import hmac

import pytest

import quilbay_core as q

TIMEOUT = 10  # seconds; a hang fails the test instead of blocking the run

REDACT = {"strategy": "redact"}
SCOPE = {"scope": "tenant-1"}
KEY_REQUIRED = "pseudonymization requires a runtime key provider"
TOKEN_REQUIRED = "tokenization requires a runtime token provider and request scope"


def run(coro):
    """Runs a coroutine in a new event loop, bounded by TIMEOUT."""
    return asyncio.run(asyncio.wait_for(coro, TIMEOUT))


def call(method, *args, **kwargs):
    """Calls a manager method inside a new event loop and returns what its awaitable yields."""
    async def main():
        return await method(*args, **kwargs)
    return run(main())


async def wait_until(condition):
    """Polls until `condition()` holds; the caller's TIMEOUT bounds the wait."""
    while not condition():
        await asyncio.sleep(0.002)


def key_for(key_ref, key_version):
    """The 32 bytes of key material the fake key provider hands out for a selector."""
    return hashlib.sha256(repr((key_ref, key_version)).encode()).digest()


class ProviderFailure(Exception):
    """A provider exception classified by its `code`; its message must never reach the caller."""

    SECRET = "vault internals: account 4711 is locked"

    def __init__(self, code=None):
        super().__init__(self.SECRET)
        if code is not None:
            self.code = code


def pseudonym(text, key_ref, key_version=None):
    digest = hmac.new(key_for(key_ref, key_version), text.encode(), hashlib.sha256).digest()
    return base64.b64encode(digest).decode()


def literal(token_ref, version, payload):
    body = ".".join(base64.urlsafe_b64encode(part).rstrip(b"=").decode()
                    for part in (token_ref.encode(), version.encode(), payload))
    return f"QBTOKENv1({len(body.encode())}):{body}"


def span(text, part, entity="EMAIL", nth=0):
    """A valid finding over the nth occurrence of `part` in `text`."""
    start = -1
    for _ in range(nth + 1):
        start = text.index(part, start + 1)
    byte_start = len(text[:start].encode())
    return q.Finding(entity, part, q.TextRange(byte_start, byte_start + len(part.encode())),
                     q.TextRange(start, start + len(part)), "test")


def error_fields(err):
    return err.code, err.reason, err.path, err.finding_index, str(err)


def provider_error(method, *args):
    """The fields of the QuilBayKeyProviderError that awaiting `method(*args)` raises."""
    with pytest.raises(q.QuilBayKeyProviderError) as err:
        call(method, *args)
    return error_fields(err.value)
