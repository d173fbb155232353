"""The whole Python surface of quilbay_core, used the way callers use it, for the type checkers.

Everything outside `rejected` must type-check cleanly under mypy --strict and basedpyright; every
line of `rejected` must stay an error for both (mypy's warn_unused_ignores and basedpyright's
reportUnnecessaryTypeIgnoreComment fail once an ignore comment stops being needed). Run as a script,
the accepted half also runs against the installed module: what the types accept has to work, and the
values checked along the way have to be what the types say.
"""

from __future__ import annotations

import asyncio
import secrets
from collections.abc import Hashable, Iterator, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Literal

import quilbay_core as q

if TYPE_CHECKING:
    from typing_extensions import assert_type

    from quilbay_core import (
        Capabilities,
        EntityActivation,
        JSONDocument,
        ProviderErrorCode,
        RequestContext,
        ResolvedKey,
        RestoreItem,
        ScanAndTransformConfig,
        ScanConfig,
        StrategyName,
        StructuredScanAndTransformConfig,
        StructuredScanConfig,
        TokenizeItem,
        TokenizeResult,
        TransformationConfig,
    )
else:

    def assert_type(value, _type):
        return value


TEXT = "mail maria@example.org or call 415-555-2671"
EMAIL = q.Finding("EMAIL", "maria@example.org", q.TextRange(5, 22), q.TextRange(5, 22), "mine")
CONTEXT: RequestContext = {"scope": "tenant-7"}
POLICY: TransformationConfig = {
    "default": {"strategy": "tokenize", "token_ref": "vault"},
    "entities": ["EMAIL", "PHONE", "CUSTOM"],
    "overrides": {
        "EMAIL": {"strategy": "pseudonymize", "key_ref": "mail", "key_version": "2"},
        "PHONE": {"strategy": "mask", "character": "#", "reveal": {"direction": "last", "count": 4}},
        "CUSTOM": {"strategy": "remove"},
    },
    "allow": {
        "exact": {"EMAIL": ["noreply@example.org"]},
        "regex": {"PHONE": [{"pattern": "555-0\\d{3}"}, {"pattern": "x+", "case_sensitive": False}]},
    },
}


def equal(actual: object, expected: object) -> None:
    # Takes objects so that checking a value the types already pin down is not flagged as redundant.
    assert actual == expected, (actual, expected)


def scanning() -> None:
    findings = q.scan(TEXT)
    assert_type(findings, list[q.Finding])
    config: ScanConfig = {
        "entities": ["DE_IBAN", "UUID"], "locale": "de", "format": "env", "detect_uuid": True
    }
    equal(q.scan(TEXT, config), [])
    equal(q.scan(text=TEXT, config=None), findings)
    equal(q.scan(TEXT, {"entities": ["EMAIL"], "format": "text"}), findings[:1])

    finding = findings[0]
    assert_type(finding.entity_type, str)
    assert_type(finding.matched_text, str)
    assert_type(finding.codepoint_range, q.TextRange)
    assert_type(finding.byte_range.start, int)
    assert_type(finding.confidence, float | None)
    assert_type(finding.detector_version, str | None)
    equal((finding.detector_name, finding.byte_range.end, finding.confidence), ("quilbay-core/email", 22, None))

    mine = q.Finding(
        entity_type="EMAIL",
        matched_text="maria@example.org",
        byte_range=q.TextRange(start=5, end=22),
        codepoint_range=q.TextRange(5, 22),
        detector_name="mine",
        confidence=1,
        detector_version=None,
    )
    equal(mine.confidence, 1.0)

    capabilities: Capabilities = q.capabilities()
    activation = capabilities["entities"]["UUID"]["activation"]
    assert_type(activation, "EntityActivation")
    if activation["kind"] == "config":
        equal(activation["scan_config"].get("detect_uuid"), True)
    else:
        raise AssertionError(activation)
    equal(capabilities["locales"]["de"]["enabled_entities"][0], "DE_IBAN")
    equal("PERSON" in capabilities["supported_entities"], True)


def transforming() -> None:
    redact: ScanAndTransformConfig = {"transform": {"default": {"strategy": "redact"}}}
    result = q.scan_and_transform(TEXT, redact)
    assert_type(result.text, str)
    equal(result.text, "mail [EMAIL] or call [PHONE]")

    masked = q.transform(TEXT, (EMAIL,), {"default": {"strategy": "mask"}})
    record = masked.transformations[0]
    assert_type(record, q.Transformation)
    assert_type(record.strategy, "StrategyName")
    assert_type(record.key_ref, str | None)
    assert_type(record.output_codepoint_range, q.TextRange)
    equal((record.strategy, record.replacement, record.source_byte_range), ("mask", "*" * 17, q.TextRange(5, 22)))
    equal(masked == q.transform(TEXT, [EMAIL], {"default": {"strategy": "mask"}}), True)


DOCUMENT = {"first_name": "Maria", "contact": {"email": "maria@example.org"}, "tags": ["a", 1, None, 2.5]}


def structured() -> None:
    config: StructuredScanConfig = {
        "locale": "de-DE", "format": "text", "detect_uuid": False, "discover_person": True
    }
    mappings = q.discover_fields(DOCUMENT, config)
    equal(q.discover_fields(DOCUMENT, {"mappings": {"/nick": "PERSON"}, "exclude": ["/first_name"]}), [])
    mapping = mappings[0]
    equal((mapping.path, mapping.entity_type, mapping.source, mapping.rule),
          ("/first_name", "PERSON", "field_alias", "first_name"))

    scanned = q.scan_structured([DOCUMENT])
    equal([f.path for f in scanned.findings], ["/0/contact/email", "/0/first_name"])
    assert_type(scanned.mappings, list[q.FieldMapping])

    redact: TransformationConfig = {"default": {"strategy": "redact"}}
    rewritten = q.transform_structured(DOCUMENT, scanned_findings(), redact)
    assert_type(rewritten.data, "JSONDocument")
    change = rewritten.transformations[0]
    equal((change.path, change.transformation.replacement), ("/contact/email", "[EMAIL]"))
    both: StructuredScanAndTransformConfig = {"scan": {"discover_person": False}, "transform": redact}
    equal(q.scan_and_transform_structured(DOCUMENT, both).data, rewritten.data)


def scanned_findings() -> list[q.StructuredFinding]:
    scanned = q.scan_structured(DOCUMENT, {"discover_person": False})
    return [q.StructuredFinding(path=f.path, finding=f.finding) for f in scanned.findings]


# Providers in both answer shapes the manager reads: dictionaries and objects with attributes.


@dataclass(frozen=True)
class KeyAnswer:
    key: bytes
    resolved_version: str


class Keys:
    async def resolve_key(self, key_ref: str, key_version: str | None) -> KeyAnswer:
        return KeyAnswer(key_ref.encode().ljust(32, b"k"), key_version or "1")


class DictKeys:
    async def resolve_key(self, _key_ref: str, _key_version: str | None) -> ResolvedKey:
        return {"key": list(range(32)), "resolved_version": "1"}


@dataclass(frozen=True)
class Restored:
    id: str
    value: str


class Vault:
    def __init__(self) -> None:
        self.values: dict[bytes, str] = {}

    async def tokenize_batch(self, _scope: str, items: list[TokenizeItem]) -> list[TokenizeResult]:
        answers: list[TokenizeResult] = []
        for item in items:
            payload = secrets.token_bytes(8)
            self.values[payload] = item["exact_value"]
            answers.append({"id": item["id"], "payload": payload, "resolved_version": "1"})
        return answers

    async def restore_batch(self, _scope: str, items: Sequence[RestoreItem]) -> Iterator[Restored]:
        return (Restored(item["id"], self.values[item["payload"]]) for item in items)


async def managing() -> None:
    manager = q.PrivacyManager(Keys(), Vault())
    future = manager.scan_and_transform(TEXT, {"transform": POLICY}, CONTEXT)
    assert_type(future, asyncio.Future[q.TransformResult])
    protected = await future
    equal([t.strategy for t in protected.transformations], ["pseudonymize", "mask"])
    equal(protected.transformations[0].resolved_key_version, "2")

    tokenize: TransformationConfig = {"default": {"strategy": "tokenize", "token_ref": "vault"}}
    tokenized = await manager.transform(TEXT, [EMAIL], tokenize, CONTEXT)
    restored = await manager.restore(tokenized.text, context=CONTEXT)
    assert_type(restored, q.RestoreResult)
    equal(restored.text, TEXT)
    restoration = restored.restorations[0]
    assert_type(restoration.token_ref, str)
    equal((restoration.resolved_token_version, restoration.output_byte_range), ("1", q.TextRange(5, 22)))

    documents = q.PrivacyManager(provider=DictKeys(), token_provider=None)
    pseudonymized = await documents.scan_and_transform_structured(
        DOCUMENT, {"transform": {"default": {"strategy": "pseudonymize", "key_ref": "k"}}}
    )
    equal(len(pseudonymized.transformations), 2)
    again = await documents.transform_structured(
        DOCUMENT, scanned_findings(), {"default": {"strategy": "remove"}}, None
    )
    back = await q.PrivacyManager().restore_structured(again.data, CONTEXT)
    assert_type(back, q.StructuredRestoreResult)
    assert_type(back.restorations, list[q.StructuredRestoration])
    equal(back.data, again.data)


def errors() -> None:
    try:
        _ = q.scan(TEXT, {"locale": "es"})
    except q.QuilBayConfigurationError as err:
        assert_type(err.code, Literal["invalid_configuration"])
        assert_type(err.path, str)
        equal((err.reason, err.path, err.finding_index), ("invalid_value", "/locale", None))
    else:
        raise AssertionError("an unsupported locale was accepted")

    odd = q.Finding("EMAIL", "maria@example.org", q.TextRange(5, 22), q.TextRange(5, 22), "mine", confidence=1.5)
    try:
        _ = q.transform(TEXT, [EMAIL, odd], {"default": {"strategy": "redact"}})
    except q.QuilBayFindingError as err:
        assert_type(err.finding_index, int)
        equal((err.code, err.reason, err.path, err.finding_index),
              ("invalid_finding", "invalid_confidence", "/findings/1/confidence", 1))
    else:
        raise AssertionError("a confidence of 1.5 was accepted")

    try:
        _ = q.transform(TEXT, [EMAIL], {"default": {"strategy": "pseudonymize", "key_ref": "k"}})
    except (q.QuilBayKeyProviderError, q.QuilBayInternalError) as err:
        assert_type(err.code, 'ProviderErrorCode | Literal["internal_error"]')
        assert_type(err.path, str | None)
        equal((err.code, err.reason, err.path, str(err)),
              ("key_provider_required", None, "/default/key_ref", "pseudonymization requires a runtime key provider"))
    else:
        raise AssertionError("pseudonymized without a key provider")


def rejected(finding: q.Finding, record: q.Transformation, manager: q.PrivacyManager) -> None:
    """Never called: each line is a mistake the stubs must catch."""
    # Configuration documents: unknown keys, misspelled names and values of the wrong kind.
    q.scan(TEXT, {"entites": ["EMAIL"]})  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    q.scan(TEXT, {"entities": ["EMAL"]})  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    q.scan(TEXT, {"entities": ["PERSON"]})  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    q.scan(TEXT, {"entities": ("EMAIL",)})  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    q.scan(TEXT, {"format": "SQL"})  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    q.scan(TEXT, {"detect_uuid": "true"})  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    q.transform(TEXT, [finding], {"entities": ["EMAIL"]})  # type: ignore[typeddict-item]  # pyright: ignore[reportArgumentType]
    q.transform(TEXT, [finding], {"default": {"strategy": "Redact"}})  # type: ignore[misc, typeddict-item]  # pyright: ignore[reportArgumentType]
    q.transform(TEXT, [finding], {"default": {"strategy": "redact", "character": "#"}})  # type: ignore[typeddict-item]  # pyright: ignore[reportArgumentType]
    q.transform(TEXT, [finding], {"default": {"strategy": "pseudonymize"}})  # type: ignore[misc, typeddict-item]  # pyright: ignore[reportArgumentType]
    q.transform(TEXT, [finding], {"default": {"strategy": "mask", "reveal": {"direction": "middle", "count": 1}}})  # type: ignore[typeddict-item]  # pyright: ignore[reportArgumentType]
    q.transform(TEXT, [finding], {"default": {"strategy": "mask", "reveal": {"direction": "first"}}})  # type: ignore[typeddict-item]  # pyright: ignore[reportArgumentType]
    q.transform(TEXT, [finding], {"default": {"strategy": "redact"}, "allow": {"regex": {"EMAIL": ["a+"]}}})  # type: ignore[list-item]  # pyright: ignore[reportArgumentType]
    q.scan_and_transform(TEXT, {"scan": {}})  # type: ignore[typeddict-item]  # pyright: ignore[reportArgumentType]
    q.scan_structured(DOCUMENT, {"entities": ["EMAIL"]})  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    q.discover_fields(DOCUMENT, {"mappings": {"/email": "EMAIL"}})  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    manager.restore(TEXT, {"scope": "t", "tenant": "x"})  # type: ignore[typeddict-unknown-key]  # pyright: ignore[reportArgumentType]
    manager.restore(TEXT, {})  # type: ignore[typeddict-item]  # pyright: ignore[reportArgumentType]

    # Arguments of the wrong kind.
    q.scan(b"mail")  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    q.transform(TEXT, "not findings", {"default": {"strategy": "redact"}})  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    q.transform_structured(DOCUMENT, [finding], {"default": {"strategy": "redact"}})  # type: ignore[list-item]  # pyright: ignore[reportArgumentType]
    q.scan_structured("a bare string")  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    q.scan_structured(("a", "tuple"))  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    q.scan_structured({1: "integer key"})  # type: ignore[dict-item]  # pyright: ignore[reportArgumentType]
    q.capabilities(True)  # type: ignore[call-arg]  # pyright: ignore[reportCallIssue]
    q.TextRange(0, 1.5)  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    manager.restore(TEXT)  # type: ignore[call-arg]  # pyright: ignore[reportCallIssue]
    _forgot_await: q.TransformResult = manager.scan_and_transform(TEXT, {"transform": POLICY})  # type: ignore[assignment]  # pyright: ignore[reportAssignmentType]

    # Records: most are made by the engine only, all are read-only and final, ranges have no order,
    # findings no hash, and optional fields may be None.
    q.Transformation()  # type: ignore[call-arg]  # pyright: ignore[reportCallIssue]
    q.TransformResult()  # type: ignore[call-arg]  # pyright: ignore[reportCallIssue]
    q.StructuredScanResult()  # type: ignore[call-arg]  # pyright: ignore[reportCallIssue]
    _ = record.strategy == "hash"  # type: ignore[comparison-overlap]  # pyright: ignore[reportUnnecessaryComparison]
    finding.entity_type = "PHONE"  # type: ignore[misc]  # pyright: ignore[reportAttributeAccessIssue]
    record.strategy = "redact"  # type: ignore[misc]  # pyright: ignore[reportAttributeAccessIssue]
    sorted([finding.byte_range, finding.codepoint_range])  # type: ignore[type-var]  # pyright: ignore[reportArgumentType]
    _ = finding.byte_range == (5, 22)  # type: ignore[comparison-overlap]  # pyright: ignore[reportUnnecessaryComparison]
    _key: Hashable = finding  # type: ignore[assignment]  # pyright: ignore[reportAssignmentType]
    record.token_ref.upper()  # type: ignore[union-attr]  # pyright: ignore[reportOptionalMemberAccess]

    class MyFinding(q.Finding):  # type: ignore[misc]  # pyright: ignore[reportGeneralTypeIssues, reportUnusedClass]
        pass

    # Providers that break the protocol: no awaitable, a str key, a mapping instead of answers.
    class SyncKeys:
        def resolve_key(self, _key_ref: str, _key_version: str | None) -> ResolvedKey:
            return {"key": bytes(32), "resolved_version": "1"}

    @dataclass(frozen=True)
    class TextKey:
        key: str
        resolved_version: str

    class TextKeys:
        async def resolve_key(self, _key_ref: str, _key_version: str | None) -> TextKey:
            return TextKey("0" * 32, "1")

    class MappingVault:
        async def tokenize_batch(self, _scope: str, items: list[TokenizeItem]) -> dict[str, TokenizeResult]:
            return {item["id"]: {"id": item["id"], "payload": b"p", "resolved_version": "1"} for item in items}

        async def restore_batch(self, _scope: str, _items: list[RestoreItem]) -> list[Restored]:
            return []

    q.PrivacyManager(object())  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    q.PrivacyManager(SyncKeys())  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    q.PrivacyManager(TextKeys())  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    q.PrivacyManager(None, MappingVault())  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]
    q.PrivacyManager(Vault())  # type: ignore[arg-type]  # pyright: ignore[reportArgumentType]

    # The configuration types exist for the checkers only.
    q.ScanConfig(format="text")  # pyright: ignore[reportGeneralTypeIssues]


def main() -> None:
    scanning()
    transforming()
    structured()
    asyncio.run(managing())
    errors()
    print("check_surface: the typed calls ran against the installed module")


if __name__ == "__main__":
    main()
