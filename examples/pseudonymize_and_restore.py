"""Keyed pseudonyms and vault tokens through PrivacyManager, then the tokens restored again.

The key provider and the token vault here are small in-memory stand-ins for the services a real
deployment would use (a key management service, a token vault database): the manager only needs
objects with the awaitable methods `resolve_key`, `tokenize_batch` and `restore_batch`.
"""

from __future__ import annotations

import asyncio
import os
import secrets
from typing import TYPE_CHECKING

import quilbay_core

if TYPE_CHECKING:
    from quilbay_core import (RequestContext, ResolvedKey, RestoredValue, RestoreItem, TokenizeItem,
                              TokenizeResult, TransformationConfig)

TICKET = """\
Ticket #4411 opened by maria.keller@example.org (callback +44 20 7946 0958).
Card on file 4111 1111 1111 1111; second contact j.doe@example.com, SSN 123-45-6789.
"""

# E-mail addresses become keyed pseudonyms (equal addresses, equal pseudonyms: they still join),
# everything else is swapped for a vault token that authorised code can restore.
POLICY: TransformationConfig = {
    "default": {"strategy": "tokenize", "token_ref": "support-vault"},
    "overrides": {"EMAIL": {"strategy": "pseudonymize", "key_ref": "support-pseudonyms"}},
}


class KeyProvider:
    """Serves one 32-byte key: QUILBAY_EXAMPLE_KEY (64 hex digits) if set, else a fresh random one."""

    def __init__(self) -> None:
        configured = os.environ.get("QUILBAY_EXAMPLE_KEY")
        self._key: bytes = bytes.fromhex(configured) if configured else secrets.token_bytes(32)

    async def resolve_key(self, _key_ref: str, key_version: str | None) -> ResolvedKey:
        return {"key": self._key, "resolved_version": key_version or "1"}


class MemoryVault:
    """Hands out random payloads per (scope, token_ref, value) and gives the values back in their scope."""

    def __init__(self) -> None:
        self._payloads: dict[tuple[str, str, str], bytes] = {}
        self._values: dict[tuple[str, bytes], str] = {}

    async def tokenize_batch(self, scope: str, items: list[TokenizeItem]) -> list[TokenizeResult]:
        answers: list[TokenizeResult] = []
        for item in items:
            key = (scope, item["token_ref"], item["exact_value"])
            if key not in self._payloads:
                payload = secrets.token_bytes(12)
                self._payloads[key] = payload
                self._values[(scope, payload)] = item["exact_value"]
            answers.append({"id": item["id"], "payload": self._payloads[key], "resolved_version": "1"})
        return answers

    async def restore_batch(self, scope: str, items: list[RestoreItem]) -> list[RestoredValue]:
        return [{"id": item["id"], "value": self._values[(scope, item["payload"])]} for item in items]


async def main() -> None:
    manager = quilbay_core.PrivacyManager(KeyProvider(), MemoryVault())
    context: RequestContext = {"scope": "support-tickets"}

    protected = await manager.scan_and_transform(TICKET, {"transform": POLICY}, context)
    print(f"Protected ({len(protected.transformations)} spans):\n{protected.text}")
    for t in protected.transformations:
        print(f"  {t.entity_type:<12} {t.strategy:<12} {t.replacement[:32]}...")

    restored = await manager.restore(protected.text, context)
    print(f"\nRestored {len(restored.restorations)} tokens; pseudonyms stay pseudonyms:\n{restored.text}")


if __name__ == "__main__":
    asyncio.run(main())
