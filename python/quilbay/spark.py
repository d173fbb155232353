"""PySpark column expressions that run `quilbay_core` on a DataFrame column inside Spark's Python
workers: scan-and-transform (redact, mask, remove, pseudonymize, tokenize) and restore, for a
column of texts or a column of JSON documents. Needs pyspark, pandas and pyarrow (the `spark`
extra).

Each helper returns a `Column` backed by an Arrow UDF (PySpark 4.1 and later) or else a pandas
UDF, to be used in `select` or `withColumn`.
Configurations and contexts are plain dictionaries shipped with the task. Providers are not: every
Python worker builds its own key provider, token vault and `PrivacyManager` from the zero-argument
factories of a `Providers` value, once per worker process, and keeps them (and the vault's
connection pool) for the tasks that follow. Without providers, transformations that need no key
or token run through the module's synchronous functions and no manager is built.

Configurations are checked when the expression is built, so one the module refuses raises on the
driver rather than in every task. Null values stay null. JSON documents are written back compactly
(no spaces), with non-ASCII characters kept as they are.
"""

from __future__ import annotations

import asyncio
import functools
import json
import uuid
from collections.abc import Callable, Iterator, Mapping
from dataclasses import dataclass, field
from typing import Any

import pandas as pd
import pyarrow as pa
from pyspark.sql import Column
from pyspark.sql import functions as F

import quilbay_core

__all__ = ["Providers", "restore", "restore_structured", "scan_and_transform", "scan_and_transform_structured"]

# Requests of one batch that wait on their providers at the same time; more only queue for the
# vault's connections.
IN_FLIGHT = 64


@dataclass(frozen=True)
class Providers:
    """How each Spark Python worker builds its providers: zero-argument callables that Spark can
    pickle, such as module-level functions or `functools.partial(PostgresTokenVault, dsn, ...)`.

    Whatever the factories hold travels with every task; a factory that reads secrets (an
    encryption key, a DSN's password) from the worker's environment keeps them out of the tasks.
    """

    key_provider: Callable[[], Any] | None = None
    token_provider: Callable[[], Any] | None = None
    # Workers keep one manager per Providers value the driver made, whatever its copies' identities.
    identity: str = field(default_factory=lambda: uuid.uuid4().hex, repr=False)

    def __repr__(self) -> str:
        # A factory's own repr shows its arguments, such as a DSN with its password or a key.
        return (f"Providers(key_provider={_factory_name(self.key_provider)}, "
                f"token_provider={_factory_name(self.token_provider)})")


def _factory_name(factory: Callable[[], Any] | None) -> str:
    if factory is None:
        return "None"
    while isinstance(factory, functools.partial):
        factory = factory.func
    return f"<{getattr(factory, '__qualname__', type(factory).__qualname__)}>"


class _Worker:
    """One worker process's event loop and its managers, by `Providers.identity`."""

    loop: asyncio.AbstractEventLoop | None = None
    managers: dict[str, quilbay_core.PrivacyManager] = {}

    @classmethod
    def manager(cls, providers: Providers) -> quilbay_core.PrivacyManager:
        manager = cls.managers.get(providers.identity)
        if manager is None:
            keys = providers.key_provider() if providers.key_provider is not None else None
            tokens = providers.token_provider() if providers.token_provider is not None else None
            manager = cls.managers[providers.identity] = quilbay_core.PrivacyManager(keys, tokens)
        return manager

    @classmethod
    def run(cls, work: Any) -> Any:
        # One loop for the life of the process: a vault's pool belongs to the loop it opened in.
        if cls.loop is None:
            cls.loop = asyncio.new_event_loop()
        return cls.loop.run_until_complete(work)


# The keys of a text scan configuration that a structured scan configuration has too, with the
# same meaning for every string; `entities` has no structured counterpart.
_SHARED_SCAN_KEYS = frozenset({"locale", "detect_uuid", "format", "profile"})


def _column(column: str | Column) -> Column:
    return F.col(column) if isinstance(column, str) else column


# Arrow UDFs (PySpark 4.1 and later) hand the workers Arrow arrays without going through pandas
# objects, which for short texts costs about as much as redacting them.
_ARROW_UDF = getattr(F, "arrow_udf", None)


def _expression(column: str | Column, convert: Callable[[list[Any]], list[Any]]) -> Column:
    if _ARROW_UDF is not None:
        def run_arrow(batches: Iterator[pa.Array]) -> Iterator[pa.Array]:
            for batch in batches:
                yield pa.array(convert(batch.to_pylist()), pa.string())

        return _ARROW_UDF(run_arrow, "string")(_column(column))

    def run(batches: Iterator[pd.Series]) -> Iterator[pd.Series]:
        for batch in batches:
            yield pd.Series(convert(batch.tolist()), index=batch.index, dtype=object)

    return F.pandas_udf(run, returnType="string")(_column(column))


def _with_manager(providers: Providers, call: Callable[[quilbay_core.PrivacyManager, str], Any],
                  result: Callable[[Any], str]) -> Callable[[list[Any]], list[Any]]:
    def convert(values: list[Any]) -> list[Any]:
        manager = _Worker.manager(providers)

        async def all_values() -> list[Any]:
            gate = asyncio.Semaphore(IN_FLIGHT)

            async def one(value: Any) -> str | None:
                if not isinstance(value, str):
                    return None
                async with gate:
                    return result(await call(manager, value))

            return await asyncio.gather(*(one(value) for value in values))

        answers: list[Any] = _Worker.run(all_values())
        return answers

    return convert


def _json(data: Any) -> str:
    return json.dumps(data, ensure_ascii=False, separators=(",", ":"))


def scan_and_transform(column: str | Column, config: Mapping[str, Any], *, context: Mapping[str, Any] | None = None,
                       providers: Providers | None = None) -> Column:
    """The text of each value after `scan_and_transform` with `config` (a scan-and-transform
    configuration). Strategies that need a key or a vault need `providers`, and tokenizing needs
    a `context` with a scope. A configuration the module refuses raises here, on the driver."""
    config, context = dict(config), None if context is None else dict(context)
    quilbay_core.scan_and_transform("", config)  # a refused configuration fails here, not in a task
    if providers is None:
        scan_config, transform_config = config.get("scan") or {}, config["transform"]
        if set(scan_config) <= _SHARED_SCAN_KEYS:
            # One call per batch: each string of a list is scanned and rewritten exactly as a text
            # would be (a list gives no key that could mark a string), and the configuration is
            # read once per batch rather than once per text, which is most of a short text's cost.
            batch_config = {"scan": {**scan_config, "discover_person": False}, "transform": transform_config}
            return _expression(column, lambda values: quilbay_core.scan_and_transform_structured(
                [value if isinstance(value, str) else None for value in values], batch_config).data)

        def rewrite(text: str) -> str:
            # The same as scan_and_transform, without reading the rewrite configuration again for
            # the many texts in which nothing is found.
            findings = quilbay_core.scan(text, scan_config)
            return quilbay_core.transform(text, findings, transform_config).text if findings else text

        return _expression(column, lambda values: [rewrite(value) if isinstance(value, str) else None
                                                   for value in values])
    return _expression(column, _with_manager(
        providers, lambda manager, value: manager.scan_and_transform(value, config, context),
        lambda outcome: outcome.text))


def scan_and_transform_structured(column: str | Column, config: Mapping[str, Any], *,
                                  context: Mapping[str, Any] | None = None,
                                  providers: Providers | None = None) -> Column:
    """Each value, a JSON document as text, after `scan_and_transform_structured` with `config` (a
    structured scan-and-transform configuration), written back as JSON text."""
    config, context = dict(config), None if context is None else dict(context)
    quilbay_core.scan_and_transform_structured({}, config)
    if providers is None:
        return _expression(column, lambda values: [
            _json(quilbay_core.scan_and_transform_structured(json.loads(value), config).data)
            if isinstance(value, str) else None for value in values])
    return _expression(column, _with_manager(
        providers,
        lambda manager, value: manager.scan_and_transform_structured(json.loads(value), config, context),
        lambda outcome: _json(outcome.data)))


def restore(column: str | Column, *, context: Mapping[str, Any], providers: Providers) -> Column:
    """Each text with its token literals replaced by their values, from the vault of `providers`,
    in the scope of `context`."""
    context = dict(context)
    return _expression(column, _with_manager(
        providers, lambda manager, value: manager.restore(value, context),
        lambda outcome: outcome.text))


def restore_structured(column: str | Column, *, context: Mapping[str, Any], providers: Providers) -> Column:
    """Each JSON document with the token literals in its string values replaced by their values,
    written back as JSON text."""
    context = dict(context)
    return _expression(column, _with_manager(
        providers, lambda manager, value: manager.restore_structured(json.loads(value), context),
        lambda outcome: _json(outcome.data)))
