"""Helpers for the tests of the `quilbay` key providers and token vault, which run end to end
through `quilbay_core.PrivacyManager`."""

import asyncio

import quilbay_core

TIMEOUT = 60  # seconds; a hang fails the test instead of blocking the run


def run(coro):
    return asyncio.run(asyncio.wait_for(coro, TIMEOUT))


async def error_code(awaitable):
    """The code of the manager error the awaitable raises."""
    try:
        await awaitable
    except quilbay_core.QuilBayKeyProviderError as error:
        return error.code
    raise AssertionError("no error raised")


class Clock:
    """A settable clock for expiry."""

    def __init__(self):
        self.now = 1_700_000_000.0

    def __call__(self):
        return self.now
