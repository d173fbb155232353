"""The configuration a command runs with: the engine's own document (`{"scan": ..., "transform":
...}`, read from --config as JSON or TOML) with the command-line flags laid over it. The engine
checks it before any file is read, and its errors name the flag or the file and the JSON Pointer of
the offending value."""

from __future__ import annotations

import json
import sys
from typing import Any

import quilbay_core

from .files import UsageError

if sys.version_info >= (3, 11):
    import tomllib
else:  # pragma: no cover
    import tomli as tomllib

# The transformation a scan-only configuration is checked with when the file has none.
_PLACEHOLDER_TRANSFORM = {"default": {"strategy": "redact"}}
# The command line has no key provider and no token vault.
_NEEDS_PROVIDER = {"pseudonymize", "tokenize"}

_FLAG_FOR = {"entities": "--entities", "locale": "--locale", "format": "--input-format", "profile": "--profile"}


def _reject_constant(name: str) -> Any:
    raise ValueError(f"{name} is not a JSON number")


def load(path: str) -> Any:
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise UsageError(f"{path}: {e.strerror or e}") from None
    try:
        if path.lower().endswith(".toml"):
            return tomllib.loads(raw.decode("utf-8"))
        return json.loads(raw.decode("utf-8"), parse_constant=_reject_constant)
    except UnicodeDecodeError:
        raise UsageError(f"{path}: not UTF-8 text") from None
    except json.JSONDecodeError as e:
        raise UsageError(f"{path}: not valid JSON: {e.msg} at line {e.lineno} column {e.colno}") from None
    except (tomllib.TOMLDecodeError, ValueError) as e:
        raise UsageError(f"{path}: not valid {'TOML' if path.lower().endswith('.toml') else 'JSON'}: {e}") from None


def _check(document: Any, where) -> None:
    """Lets the engine judge `document`; `where(pointer)` names what the user should fix."""
    try:
        quilbay_core.scan_and_transform("", document)
    except quilbay_core.QuilBayConfigurationError as e:
        pointer = e.path or ""
        raise UsageError(f"{where(pointer)}: {pointer + ': ' if pointer else ''}{e}") from None


def _strategies(transform: dict):
    yield "/transform/default/strategy", transform["default"]["strategy"]
    for entity, strategy in transform.get("overrides", {}).items():
        yield f"/transform/overrides/{entity.replace('~', '~0').replace('/', '~1')}/strategy", strategy["strategy"]


def resolve(config_path: str | None, entities: list[str] | None, locale: str | None, input_format: str | None,
            strategy: str | None = None, rewriting: bool = False, profile: str | None = None) -> tuple[dict, dict]:
    """The scan configuration and the transformation configuration to run with. A scan checks the
    file's transformation too, so one file serves both commands and a mistake shows early."""
    source = config_path or "configuration"
    document = load(config_path) if config_path else {}
    if not isinstance(document, dict):
        raise UsageError(f"{source}: the configuration must be an object with \"scan\" and \"transform\" members")
    _check({"transform": _PLACEHOLDER_TRANSFORM, **document}, lambda pointer: source)

    flags = {key: value for key, value in
             (("entities", entities), ("locale", locale), ("format", input_format), ("profile", profile))
             if value is not None}
    scan = {**document.get("scan", {}), **flags}
    transform = document.get("transform", _PLACEHOLDER_TRANSFORM)
    if strategy is not None:
        transform = {**transform, "default": {"strategy": strategy}}

    def blame(pointer: str) -> str:
        parts = pointer.split("/")
        if len(parts) > 2 and parts[1] == "scan" and parts[2] in flags:
            return _FLAG_FOR[parts[2]]
        if strategy is not None and pointer.startswith("/transform/default"):
            return "--strategy"
        return source

    _check({**document, "scan": scan, "transform": transform}, blame)
    for pointer, name in _strategies(transform) if rewriting else ():
        if name in _NEEDS_PROVIDER:
            raise UsageError(f"{blame(pointer)}: {pointer}: the command line cannot {name}: it has no key "
                             "provider or token vault; use redact, mask or remove")
    return scan, transform
