"""Key providers for `quilbay_core.PrivacyManager`: keys from environment variables
(`EnvKeyProvider`) and from a keyring file (`KeyringKeyProvider`).

Both keep several versions of a key: a strategy without `key_version` gets the current version,
one with `key_version` gets that version, so pseudonyms made before a rotation can still be
recomputed. Key material is standard Base64 of exactly 32 bytes. It never appears in an error
message, a log or a repr; errors name the key reference, version, variable or file instead.
"""

from __future__ import annotations

import asyncio
import base64
import binascii
import json
import os
import re
from collections.abc import Mapping
from typing import Any

__all__ = ["EnvKeyProvider", "KeyProviderError", "KeyringKeyProvider"]

_MESSAGES = {
    "key_not_found": "key was not found",
    "key_access_denied": "access to the key was denied",
    "key_provider_unavailable": "key source is unavailable",
    # Not one of the codes the manager distinguishes: it reports these as a generic key provider failure.
    "key_invalid": "key material is not standard Base64 of 32 bytes",
    "keyring_invalid": "keyring file is malformed",
}


class KeyProviderError(Exception):
    """A key provider failure; `code` is what `PrivacyManager` reads."""

    def __init__(self, code: str, where: str) -> None:
        super().__init__(f"{_MESSAGES[code]}: {where}")
        self.code = code


def _decode_key(text: Any, where: str) -> bytes:
    if not isinstance(text, str):
        raise KeyProviderError("key_invalid", where)
    try:
        key = base64.b64decode(text.strip(), validate=True)
    except (binascii.Error, ValueError):
        # from None: the decoder's exception could carry the text it choked on.
        raise KeyProviderError("key_invalid", where) from None
    if len(key) != 32:
        raise KeyProviderError("key_invalid", where)
    return key


class EnvKeyProvider:
    """Keys from environment variables, read at each call so a restarted or re-configured process
    picks up a rotation.

    A key reference and a version become variable-name parts by upper-casing them and replacing
    every character other than A-Z and 0-9 by `_`. With the default prefix, key_ref `crm-mail` uses:

    - `QUILBAY_KEY_CRM_MAIL_CURRENT`: the name of the current version, e.g. `2`;
    - `QUILBAY_KEY_CRM_MAIL_V1`, `QUILBAY_KEY_CRM_MAIL_V2`, ...: each version's key, standard
      Base64 of 32 bytes.

    The answered `resolved_version` is the version as the strategy or the `_CURRENT` variable
    spells it. `environ` replaces `os.environ` (for tests or a configuration mapping).
    """

    def __init__(self, prefix: str = "QUILBAY_KEY_", *, environ: Mapping[str, str] | None = None) -> None:
        self._prefix = prefix
        self._environ = os.environ if environ is None else environ

    def __repr__(self) -> str:
        return f"EnvKeyProvider(prefix={self._prefix!r})"

    @staticmethod
    def _part(name: str) -> str:
        return re.sub(r"[^A-Z0-9]", "_", name.upper())

    def current_variable(self, key_ref: str) -> str:
        return f"{self._prefix}{self._part(key_ref)}_CURRENT"

    def key_variable(self, key_ref: str, version: str) -> str:
        return f"{self._prefix}{self._part(key_ref)}_V{self._part(version)}"

    def _resolve(self, key_ref: str, key_version: str | None) -> dict[str, Any]:
        version = key_version
        if version is None:
            variable = self.current_variable(key_ref)
            version = self._environ.get(variable, "").strip()
            if not version:
                raise KeyProviderError("key_not_found", variable)
        variable = self.key_variable(key_ref, version)
        text = self._environ.get(variable)
        if text is None:
            raise KeyProviderError("key_not_found", variable)
        return {"key": _decode_key(text, variable), "resolved_version": version}

    async def resolve_key(self, key_ref: str, key_version: str | None) -> dict[str, Any]:
        return self._resolve(key_ref, key_version)


def _parse_keyring(document: Any, where: str) -> dict[str, tuple[str, dict[str, str]]]:
    keys = document.get("keys") if isinstance(document, dict) else None
    if not isinstance(keys, dict):
        raise KeyProviderError("keyring_invalid", f"{where}: no \"keys\" object")
    parsed = {}
    for key_ref, entry in keys.items():
        versions = entry.get("versions") if isinstance(entry, dict) else None
        current = entry.get("current") if isinstance(entry, dict) else None
        if not isinstance(versions, dict) or not isinstance(current, str) or current not in versions:
            raise KeyProviderError("keyring_invalid",
                                   f"{where}: key {key_ref!r} needs \"versions\" and a \"current\" among them")
        parsed[key_ref] = (current, versions)
    return parsed


class KeyringKeyProvider:
    """Keys from a JSON keyring file:

        {"keys": {"<key_ref>": {"current": "<version>", "versions": {"<version>": "<Base64 of 32 bytes>"}}}}

    The file is read on a thread, never on the event loop, and read again whenever it changed, so
    rotating means adding a version and pointing `current` at it, with no restart. A missing or
    unreadable file raises the unavailable (or access-denied) code; a malformed one a generic error.
    """

    def __init__(self, path: str | os.PathLike[str]) -> None:
        self._path = os.fspath(path)
        self._stamp: tuple[int, int, int] | None = None
        self._keys: dict[str, tuple[str, dict[str, str]]] = {}

    def __repr__(self) -> str:
        return f"KeyringKeyProvider({self._path!r})"

    def _load(self) -> dict[str, tuple[str, dict[str, str]]]:
        try:
            status = os.stat(self._path)
            stamp = (status.st_mtime_ns, status.st_size, status.st_ino)
            if stamp == self._stamp:
                return self._keys
            with open(self._path, "rb") as file:
                content = file.read()
        except PermissionError:
            raise KeyProviderError("key_access_denied", self._path) from None
        except OSError:
            raise KeyProviderError("key_provider_unavailable", self._path) from None
        try:
            document = json.loads(content)
        except ValueError:
            # from None: the decoder's exception keeps the whole document, keys included.
            raise KeyProviderError("keyring_invalid", f"{self._path}: not JSON") from None
        keys = _parse_keyring(document, self._path)
        self._keys, self._stamp = keys, stamp
        return keys

    def _resolve(self, key_ref: str, key_version: str | None) -> dict[str, Any]:
        keys = self._load()
        if key_ref not in keys:
            raise KeyProviderError("key_not_found", f"key {key_ref!r}")
        current, versions = keys[key_ref]
        version = current if key_version is None else key_version
        if version not in versions:
            raise KeyProviderError("key_not_found", f"key {key_ref!r} version {version!r}")
        return {"key": _decode_key(versions[version], f"key {key_ref!r} version {version!r}"),
                "resolved_version": version}

    async def resolve_key(self, key_ref: str, key_version: str | None) -> dict[str, Any]:
        return await asyncio.to_thread(self._resolve, key_ref, key_version)
