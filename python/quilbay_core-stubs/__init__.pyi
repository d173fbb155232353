"""Privacy engine for text and JSON documents.

Scans text and JSON documents for personal data and secrets, rewrites what it found (redact, mask,
remove, pseudonymize, tokenize) and restores tokens again. The module functions scan and apply the
rewrites that need nothing from outside; keyed pseudonyms, vault tokens and restoration go through
``PrivacyManager``, whose methods return futures of the running asyncio loop. Every exception the
module raises carries ``code``, ``reason``, ``path`` and ``finding_index``; its message is a fixed
sentence that never repeats scanned text, keys or token values.

Configuration documents are plain dictionaries and lists. Their ``TypedDict`` types, the provider
protocols and the literal aliases declared here exist for type checkers only: import them under
``typing.TYPE_CHECKING`` (or in string annotations), never at run time. Arrays in configuration
documents are lists: the text functions would also take tuples, the structured ones do not.
"""

from asyncio import Future
from collections.abc import Awaitable, Iterable, Mapping, Sequence
from typing import Any, ClassVar, Literal, Protocol, SupportsFloat, SupportsIndex, final, type_check_only

from typing_extensions import Never, Required, Self, TypeAlias, TypedDict

# Names ----------------------------------------------------------------------------------------

TextEntityType: TypeAlias = Literal[
    "API_KEY",
    "CREDENTIAL_URI",
    "EMAIL",
    "PHONE",
    "SSN",
    "CREDIT_CARD",
    "IP_ADDRESS",
    "DATE",
    "ZIP_CODE",
    "BEARER_TOKEN",
    "JWT",
    "PRIVATE_KEY",
    "US_ROUTING_NUMBER",
    "NPI",
    "DE_IBAN",
    "DE_VAT_ID",
    "DE_TAX_ID",
    "DE_SOCIAL_SECURITY_NUMBER",
    "DE_POSTAL_CODE",
    "DE_PASSPORT_NUMBER",
    "DE_RESIDENCE_PERMIT_NUMBER",
    "UUID",
]
"""The entity types text scanning can report. The German ones need a German scan locale, UUID
needs ``detect_uuid``; all others run by default."""

EntityType: TypeAlias = TextEntityType | Literal["PERSON"]
"""Every entity type the engine produces: the text entity types plus PERSON, which only structured
scans report (for fields mapped or recognised as person names)."""

ScanFormat: TypeAlias = Literal["text", "env", "sql"]
"""Layout of scanned text: free text, environment-file lines, or SQL. Only changes where e-mail
addresses are looked for (in ``env`` and ``sql``, only in value positions)."""

ScanProfile: TypeAlias = Literal["default", "extended"]
"""Which rules a scan runs: ``default``, the catalog's detectors, or ``extended``, which adds rules of
its own (reporting the same entity types, with detector names ``quilbay-extended/...``) and reports
identifiers that carry check digits only when the digits check."""

ScanLocale: TypeAlias = Literal["de", "de-DE", "de_DE", "en-US", "fr"]
"""The scan locales the engine knows. A configured locale is matched ignoring surrounding white space
and ASCII letter case; the German ones switch on the German detectors."""

StrategyName: TypeAlias = Literal["redact", "remove", "mask", "pseudonymize", "tokenize"]
"""How a finding's text is rewritten."""

RevealDirection: TypeAlias = Literal["first", "last"]
"""Which end of a masked text stays visible."""

FieldMappingSource: TypeAlias = Literal["explicit_mapping", "field_alias"]
"""Why a structured field was mapped to PERSON: the configuration named it, or its key is a
person-name alias."""

FieldMappingRule: TypeAlias = Literal[
    "explicit_mapping", "first_name", "given_name", "last_name", "family_name", "full_name", "surname"
]
"""The rule that mapped a field: ``explicit_mapping``, or the alias its key matched."""

ErrorCode: TypeAlias = Literal[
    "invalid_configuration",
    "invalid_finding",
    "key_provider_required",
    "key_not_found",
    "key_access_denied",
    "key_provider_unavailable",
    "invalid_key_material",
    "key_provider_error",
    "token_provider_required",
    "invalid_token",
    "unsupported_token_version",
    "token_not_found",
    "token_expired",
    "token_access_denied",
    "invalid_token_material",
    "token_provider_unavailable",
    "token_provider_error",
    "unsupported_strategy",
    "internal_error",
]
"""Every error code the module raises (the ``code`` attribute of its exceptions)."""

ProviderErrorCode: TypeAlias = Literal[
    "key_provider_required",
    "key_not_found",
    "key_access_denied",
    "key_provider_unavailable",
    "invalid_key_material",
    "key_provider_error",
    "token_provider_required",
    "invalid_token",
    "unsupported_token_version",
    "token_not_found",
    "token_expired",
    "token_access_denied",
    "invalid_token_material",
    "token_provider_unavailable",
    "token_provider_error",
    "unsupported_strategy",
]
"""The codes raised as ``QuilBayKeyProviderError``: keys, tokens and the token format."""

ConfigurationErrorReason: TypeAlias = Literal[
    "missing_field",
    "unknown_field",
    "invalid_type",
    "invalid_value",
    "empty_value",
    "duplicate_value",
    "invalid_regex",
    "limit_exceeded",
]
"""Why a configuration document was refused."""

FindingErrorReason: TypeAlias = Literal[
    "invalid_value",
    "matched_text_mismatch",
    "inconsistent_ranges",
    "out_of_bounds",
    "invalid_boundary",
    "invalid_confidence",
]
"""Why a caller-supplied finding does not describe its text."""

ErrorReason: TypeAlias = ConfigurationErrorReason | FindingErrorReason
"""Every reason an exception can carry."""

KeyProviderFailureCode: TypeAlias = Literal["key_not_found", "key_access_denied", "key_provider_unavailable"]
"""``code`` values a key provider's exception may carry to be reported as that failure; any other
exception is reported as ``key_provider_error``."""

TokenProviderFailureCode: TypeAlias = Literal[
    "token_not_found", "token_expired", "token_access_denied", "token_provider_unavailable"
]
"""``code`` values a token provider's exception may carry to be reported as that failure; any other
exception is reported as ``token_provider_error``."""

# JSON documents -------------------------------------------------------------------------------

JSONValue: TypeAlias = dict[str, JSONValue] | list[JSONValue] | str | int | float | bool | None
"""A value of a JSON document as Python builds it."""

JSONDocument: TypeAlias = dict[str, JSONValue] | list[JSONValue]
"""A document returned by the structured operations: a fresh tree of dicts (keys in ascending
order of their UTF-8 bytes), lists, strings, numbers, booleans and None."""

# A list's element type is invariant, so only Any admits list[str], list[dict[str, int]] and the like.
InputDocument: TypeAlias = Mapping[str, object] | list[Any]  # pyright: ignore[reportExplicitAny]
"""A document handed to the structured operations: a dict (or dict subclass) or a list, holding
only dicts with string keys, lists, strings, finite numbers within ±(2**53 - 1), booleans and None,
nested at most 127 containers deep. Tuples, sets and bytes are refused."""

# Scan configuration ---------------------------------------------------------------------------

@type_check_only
class ScanConfig(TypedDict, total=False):
    """What a text scan looks for. Every key is optional; ``{}`` and ``None`` scan with the defaults."""

    entities: list[TextEntityType]
    """Only these entity types (at least one, no repeats). Default: every entity type the other
    settings switch on. Naming a German type or UUID does not switch it on by itself."""
    locale: str
    """Scan locale, one of ``de``, ``de-DE``, ``de_DE``, ``en-US``, ``fr`` (surrounding white space
    and ASCII case are ignored); the German ones switch on the German detectors. Default: none."""
    format: ScanFormat
    """Layout of the text: ``text`` (default), ``env`` or ``sql``."""
    detect_uuid: bool
    """Also report UUIDs. Default: False."""
    profile: ScanProfile
    """``default`` (the default) or ``extended``."""

# Transformation configuration -----------------------------------------------------------------

@type_check_only
class RedactStrategy(TypedDict):
    """Replace the text by its entity type in square brackets, e.g. ``[EMAIL]``."""

    strategy: Literal["redact"]

@type_check_only
class RemoveStrategy(TypedDict):
    """Delete the text."""

    strategy: Literal["remove"]

@type_check_only
class MaskReveal(TypedDict):
    """How many characters of a masked text stay visible, and at which end."""

    direction: RevealDirection
    """``first`` keeps the leading characters, ``last`` the trailing ones."""
    count: int
    """Number of characters (code points) left visible, 0 or more; may exceed the text's length."""

@type_check_only
class MaskStrategy(TypedDict, total=False):
    """Replace every character by the mask character, except the revealed ones."""

    strategy: Required[Literal["mask"]]
    character: str
    """The mask character: exactly one character, neither white space nor a control character.
    Default: ``*``."""
    reveal: MaskReveal
    """Characters left visible. Default: none."""

@type_check_only
class PseudonymizeStrategy(TypedDict, total=False):
    """Replace the text by a keyed pseudonym (44 characters of Base64 HMAC-SHA-256): equal texts
    give equal pseudonyms under one key. Needs a ``PrivacyManager`` with a key provider."""

    strategy: Required[Literal["pseudonymize"]]
    key_ref: Required[str]
    """Reference of the key, passed to the key provider; not blank."""
    key_version: str
    """Requested key version, passed to the key provider; not blank. Default: none (the provider
    chooses)."""

@type_check_only
class TokenizeStrategy(TypedDict):
    """Replace the text by a token literal from the token provider that ``restore`` can turn back
    into the text. Needs a ``PrivacyManager`` with a token provider and a request scope."""

    strategy: Literal["tokenize"]
    token_ref: str
    """Reference of the token vault or namespace, passed to the token provider; not blank."""

StrategyConfig: TypeAlias = (
    RedactStrategy | RemoveStrategy | MaskStrategy | PseudonymizeStrategy | TokenizeStrategy
)
"""One strategy object, told apart by its ``strategy`` key; no other keys than the strategy's own."""

@type_check_only
class RegexAllowRule(TypedDict, total=False):
    """A regular expression that exempts finding texts it matches as a whole."""

    pattern: Required[str]
    """1 to 1024 bytes; anchored at both ends of the finding text."""
    case_sensitive: bool
    """Default: True."""

@type_check_only
class AllowlistConfig(TypedDict, total=False):
    """Finding texts left alone, per entity type. Allowlisted findings are dropped before overlaps
    are resolved, so they never suppress an overlapping finding of another type."""

    exact: dict[str, list[str]]
    """Entity type -> exact texts (at least one, none empty), compared byte for byte."""
    regex: dict[str, list[RegexAllowRule]]
    """Entity type -> rules (at least one). At most 100 distinct rules and 10 KiB of patterns in
    all."""

@type_check_only
class TransformationConfig(TypedDict, total=False):
    """How findings are rewritten. Only ``default`` is required. Entity types here are any non-blank
    strings, so findings built by the caller may carry types of their own."""

    default: Required[StrategyConfig]
    """Strategy for every entity type without an override."""
    entities: list[str]
    """Rewrite only findings of these entity types (at least one, no repeats). Default: all."""
    overrides: dict[str, StrategyConfig]
    """Entity type -> strategy used instead of ``default``. Default: none."""
    allow: AllowlistConfig
    """Allowlists. Default: none."""

@type_check_only
class ScanAndTransformConfig(TypedDict, total=False):
    """Scan a text, then rewrite what was found."""

    scan: ScanConfig
    """How to scan. Default: the default scan."""
    transform: Required[TransformationConfig]
    """How to rewrite."""

# Structured configuration ---------------------------------------------------------------------

@type_check_only
class StructuredScanConfig(TypedDict, total=False):
    """How the string values of a document are scanned and which are person names. Every key is
    optional; there is no entity selection."""

    locale: str
    """As for text scans. Default: none."""
    format: ScanFormat
    """As for text scans. Default: ``text``."""
    detect_uuid: bool
    """As for text scans. Default: False."""
    profile: ScanProfile
    """As for text scans. Default: ``default``."""
    discover_person: bool
    """Map string fields whose key is a person-name alias (first_name, givenName, LastName,
    family_name, full_name, surname, ...) to PERSON. Default: True."""
    mappings: dict[str, Literal["PERSON"]]
    """JSON Pointer of a field (starting with ``/``) -> PERSON: always mapped, whatever its key."""
    exclude: list[str]
    """JSON Pointers of fields never mapped by alias (unique, none also in ``mappings``)."""

@type_check_only
class StructuredScanAndTransformConfig(TypedDict, total=False):
    """Scan a document, then rewrite what was found."""

    scan: StructuredScanConfig
    """How to scan. Default: the default structured scan."""
    transform: Required[TransformationConfig]
    """How to rewrite each string value."""

@type_check_only
class RequestContext(TypedDict):
    """Context of a ``PrivacyManager`` request."""

    scope: str
    """Non-blank scope handed to every token provider call of the request (a tenant, say)."""

# Capabilities ---------------------------------------------------------------------------------

@type_check_only
class ActivationScanConfig(TypedDict, total=False):
    """The scan setting that switches an entity type on."""

    locale: str
    detect_uuid: bool

@type_check_only
class DefaultActivation(TypedDict):
    """Scanned by default."""

    kind: Literal["default"]

@type_check_only
class LocaleActivation(TypedDict):
    """Scanned only with a locale that switches it on (``scan_config`` names one)."""

    kind: Literal["locale"]
    scan_config: ActivationScanConfig

@type_check_only
class ConfigActivation(TypedDict):
    """Scanned only when a scan setting is on (``scan_config`` names it)."""

    kind: Literal["config"]
    scan_config: ActivationScanConfig

@type_check_only
class StructuredActivation(TypedDict):
    """Produced only by structured field mapping."""

    kind: Literal["structured"]

EntityActivation: TypeAlias = DefaultActivation | LocaleActivation | ConfigActivation | StructuredActivation
"""How an entity type is switched on, told apart by ``kind``."""

@type_check_only
class EntityCapabilities(TypedDict):
    scopes: list[Literal["structured", "text"]]
    """Where the entity type can occur."""
    activation: EntityActivation

@type_check_only
class LocaleCapabilities(TypedDict):
    enabled_entities: list[TextEntityType]
    """Entity types the locale switches on beyond the defaults."""

@type_check_only
class Capabilities(TypedDict):
    """What the engine can report and how each entity type is switched on."""

    contract_version: int
    """Version of this document's shape: 1."""
    supported_entities: list[EntityType]
    """Every entity type, sorted."""
    default_entities: list[TextEntityType]
    """The entity types scanned without any setting, sorted."""
    locales: dict[ScanLocale, LocaleCapabilities]
    entities: dict[EntityType, EntityCapabilities]

# Providers ------------------------------------------------------------------------------------

KeyMaterial: TypeAlias = bytes | bytearray | Sequence[int]
"""Bytes, or a sequence of integers 0-255 (not a str)."""

@type_check_only
class ResolvedKey(TypedDict):
    """A key provider's answer as a dict."""

    key: KeyMaterial
    """The key: exactly 32 bytes."""
    resolved_version: str
    """The key version actually used; not blank. Reported in ``Transformation.resolved_key_version``."""

@type_check_only
class ResolvedKeyObject(Protocol):
    """A key provider's answer as an object with attributes."""

    @property
    def key(self) -> KeyMaterial: ...
    @property
    def resolved_version(self) -> str: ...

@type_check_only
class KeyProvider(Protocol):
    """Resolves key references to key material for pseudonymization.

    ``resolve_key`` is called on a worker thread with the interpreter lock held; the awaitable it
    returns runs on the event loop that made the request. Each distinct (key_ref, key_version) of
    a request is resolved once, one after the other. To report a specific failure, raise an
    exception whose ``code`` attribute is one of ``KeyProviderFailureCode``; the exception itself
    never reaches the caller.
    """

    def resolve_key(
        self, key_ref: str, key_version: str | None, /
    ) -> Awaitable[ResolvedKey | ResolvedKeyObject]:
        """Key material for ``key_ref``; ``key_version`` is None when the strategy names none.
        A malformed answer fails the request as invalid key material."""

@type_check_only
class TokenizeItem(TypedDict):
    """One value to tokenize."""

    id: str
    """Identifies the item within the batch; the answer must carry it back."""
    exact_value: str
    """The text to replace."""
    token_ref: str
    """The strategy's ``token_ref``."""

@type_check_only
class TokenizeResult(TypedDict):
    """A token provider's answer for one item, as a dict."""

    id: str
    """The ``id`` of the item answered."""
    payload: KeyMaterial
    """Opaque token material, not empty; ``restore_batch`` gets it back."""
    resolved_version: str
    """Token version used; not blank."""

@type_check_only
class TokenizeResultObject(Protocol):
    """A token provider's answer for one item, as an object with attributes."""

    @property
    def id(self) -> str: ...
    @property
    def payload(self) -> KeyMaterial: ...
    @property
    def resolved_version(self) -> str: ...

@type_check_only
class RestoreItem(TypedDict):
    """One distinct token literal to restore."""

    id: str
    """Identifies the item within the batch; the answer must carry it back."""
    token_ref: str
    resolved_version: str
    payload: bytes
    """The payload ``tokenize_batch`` gave."""

@type_check_only
class RestoredValue(TypedDict):
    """A token provider's answer for one restore item, as a dict."""

    id: str
    """The ``id`` of the item answered."""
    value: str
    """The text the token stood for (may be empty)."""

@type_check_only
class RestoredValueObject(Protocol):
    """A token provider's answer for one restore item, as an object with attributes."""

    @property
    def id(self) -> str: ...
    @property
    def value(self) -> str: ...

@type_check_only
class TokenProvider(Protocol):
    """Issues tokens for values and gives the values back.

    Both methods are called on a worker thread with the interpreter lock held, at most once per
    request, with the request scope and every item of the request; the awaitables they return run
    on the event loop that made the request. Answers may come in any order but must answer every
    item exactly once; a malformed answer fails the request as invalid token material. To report a
    specific failure, raise an exception whose ``code`` attribute is one of
    ``TokenProviderFailureCode``; the exception itself never reaches the caller.
    """

    def tokenize_batch(
        self, scope: str, items: list[TokenizeItem], /
    ) -> Awaitable[Iterable[TokenizeResult | TokenizeResultObject]]:
        """One answer per item."""

    def restore_batch(
        self, scope: str, items: list[RestoreItem], /
    ) -> Awaitable[Iterable[RestoredValue | RestoredValueObject]]:
        """One answer per item."""

# Exceptions -----------------------------------------------------------------------------------

class QuilBayConfigurationError(ValueError):
    """A configuration document, request context or document argument was refused. The message is
    fixed; ``path`` points at the offending value."""

    code: Literal["invalid_configuration"]
    reason: ConfigurationErrorReason
    path: str
    """JSON Pointer into the argument (``""`` is the whole argument)."""
    finding_index: None

class QuilBayFindingError(ValueError):
    """A caller-supplied finding does not describe its text."""

    code: Literal["invalid_finding"]
    reason: FindingErrorReason
    path: str
    """Points at the offending field, e.g. ``/findings/2/confidence``."""
    finding_index: int
    """Position of the finding in the ``findings`` argument."""

class QuilBayInternalError(RuntimeError):
    """An invariant of the engine broke."""

    code: Literal["internal_error"]
    reason: None
    path: None
    finding_index: None

class QuilBayKeyProviderError(RuntimeError):
    """A key or token could not be had or used: a provider is missing, failed or answered wrongly,
    or the text holds a malformed or unsupported token literal."""

    code: ProviderErrorCode
    reason: None
    path: str | None
    """Where in the request the key or token was needed (e.g. ``/default/key_ref``); None when the
    provider's own answer or the token literal is at fault."""
    finding_index: None

# Records --------------------------------------------------------------------------------------

@final
class TextRange:
    """A zero-based, end-exclusive range of byte or code-point offsets (which one, the attribute
    holding it says). Compares equal to ranges with the same ends; unhashable."""

    def __new__(cls, start: int, end: int) -> Self:
        """Both ends must fit in 64 unsigned bits; nothing else is checked here (not even
        ``start <= end``)."""
    @property
    def start(self) -> int:
        """First position in the range."""
    @property
    def end(self) -> int:
        """One past the last position."""
    __hash__: ClassVar[None]  # type: ignore[assignment]  # pyright: ignore[reportIncompatibleMethodOverride]

@final
class Finding:
    """A piece of potentially sensitive content in a text. ``scan`` returns them; callers may build
    their own for ``transform``, which then checks that each describes its text exactly. Compares
    equal to findings with equal fields; unhashable."""

    def __new__(
        cls,
        entity_type: str,
        matched_text: str,
        byte_range: TextRange,
        codepoint_range: TextRange,
        detector_name: str,
        confidence: SupportsFloat | SupportsIndex | None = None,
        detector_version: str | None = None,
    ) -> Self:
        """Copies the ranges; the confidence is stored as a 32-bit float. Nothing is validated
        until a transformation uses the finding."""
    @property
    def entity_type(self) -> str:
        """Entity type, e.g. ``EMAIL``; one of ``EntityType`` for the engine's own findings."""
    @property
    def matched_text(self) -> str:
        """The exact text of the span."""
    @property
    def byte_range(self) -> TextRange:
        """UTF-8 byte offsets of the span."""
    @property
    def codepoint_range(self) -> TextRange:
        """Code-point (character) offsets of the span."""
    @property
    def confidence(self) -> float | None:
        """Detector confidence (a 32-bit value), None when the detector gives none (the scanner
        never does)."""
    @property
    def detector_name(self) -> str:
        """E.g. ``quilbay-core/email``."""
    @property
    def detector_version(self) -> str | None:
        """Version of the detector."""
    __hash__: ClassVar[None]  # type: ignore[assignment]  # pyright: ignore[reportIncompatibleMethodOverride]

@final
class Transformation:
    """Audit record of one rewritten span; never contains the replaced text. Made by the engine
    only. Compares equal to records with equal fields; unhashable."""

    def __new__(cls, *, not_constructible: Never) -> Self:
        """Transformation records come only from the engine: calling the class raises TypeError."""
    @property
    def entity_type(self) -> str: ...
    @property
    def source_byte_range(self) -> TextRange:
        """Byte range of the span in the input text."""
    @property
    def source_codepoint_range(self) -> TextRange:
        """Code-point range of the span in the input text."""
    @property
    def confidence(self) -> float | None: ...
    @property
    def detector_name(self) -> str: ...
    @property
    def detector_version(self) -> str | None: ...
    @property
    def strategy(self) -> StrategyName:
        """The strategy that wrote the replacement."""
    @property
    def replacement(self) -> str:
        """The text written in place of the span (empty for ``remove``)."""
    @property
    def output_byte_range(self) -> TextRange:
        """Byte range of the replacement in the output text."""
    @property
    def output_codepoint_range(self) -> TextRange:
        """Code-point range of the replacement in the output text."""
    @property
    def key_ref(self) -> str | None:
        """``pseudonymize`` only: the strategy's key reference."""
    @property
    def resolved_key_version(self) -> str | None:
        """``pseudonymize`` only: the key version the key provider used."""
    @property
    def token_ref(self) -> str | None:
        """``tokenize`` only: the strategy's token reference."""
    @property
    def resolved_token_version(self) -> str | None:
        """``tokenize`` only: the token version the token provider used."""
    __hash__: ClassVar[None]  # type: ignore[assignment]  # pyright: ignore[reportIncompatibleMethodOverride]

@final
class TransformResult:
    """A rewritten text and its audit records. Compares equal to results with equal text and
    records; unhashable."""

    def __new__(cls, *, not_constructible: Never) -> Self:
        """Results come only from the engine: calling the class raises TypeError."""
    @property
    def text(self) -> str:
        """The rewritten text."""
    @property
    def transformations(self) -> list[Transformation]:
        """One record per rewritten span, in text order (a new list on every read)."""
    __hash__: ClassVar[None]  # type: ignore[assignment]  # pyright: ignore[reportIncompatibleMethodOverride]

@final
class Restoration:
    """Audit record of one restored token literal."""

    def __new__(cls, *, not_constructible: Never) -> Self:
        """Restoration records come only from the engine: calling the class raises TypeError."""
    @property
    def source_byte_range(self) -> TextRange:
        """Byte range of the token literal in the input text."""
    @property
    def source_codepoint_range(self) -> TextRange:
        """Code-point range of the token literal in the input text."""
    @property
    def output_byte_range(self) -> TextRange:
        """Byte range of the restored value in the output text."""
    @property
    def output_codepoint_range(self) -> TextRange:
        """Code-point range of the restored value in the output text."""
    @property
    def token_ref(self) -> str:
        """Token reference carried by the literal."""
    @property
    def resolved_token_version(self) -> str:
        """Token version carried by the literal."""

@final
class RestoreResult:
    """A restored text and its audit records."""

    def __new__(cls, *, not_constructible: Never) -> Self:
        """Results come only from the engine: calling the class raises TypeError."""
    @property
    def text(self) -> str:
        """The text with every token literal replaced by its value."""
    @property
    def restorations(self) -> list[Restoration]:
        """One record per literal occurrence, in text order (a new list on every read)."""

@final
class FieldMapping:
    """A string field of a document mapped to PERSON."""

    def __new__(cls, *, not_constructible: Never) -> Self:
        """Field mappings come only from the engine: calling the class raises TypeError."""
    @property
    def path(self) -> str:
        """JSON Pointer of the field."""
    @property
    def entity_type(self) -> Literal["PERSON"]: ...
    @property
    def source(self) -> FieldMappingSource: ...
    @property
    def rule(self) -> FieldMappingRule: ...

@final
class StructuredFinding:
    """A finding inside one string value of a document; its ranges and text refer to that string."""

    def __new__(cls, path: str, finding: Finding) -> Self:
        """Copies the finding; nothing is validated until a transformation uses it."""
    @property
    def path(self) -> str:
        """JSON Pointer of the string value."""
    @property
    def finding(self) -> Finding: ...

@final
class StructuredScanResult:
    """What a structured scan found."""

    def __new__(cls, *, not_constructible: Never) -> Self:
        """Results come only from the engine: calling the class raises TypeError."""
    @property
    def mappings(self) -> list[FieldMapping]:
        """Fields mapped to PERSON, in document order."""
    @property
    def findings(self) -> list[StructuredFinding]:
        """Every finding, grouped by string value in document order (object keys ascending)."""

@final
class StructuredTransformation:
    """Audit record of one rewritten span of a document's string value."""

    def __new__(cls, *, not_constructible: Never) -> Self:
        """Records come only from the engine: calling the class raises TypeError."""
    @property
    def path(self) -> str:
        """JSON Pointer of the string value."""
    @property
    def transformation(self) -> Transformation:
        """Ranges refer to the string value before and after rewriting."""

@final
class StructuredTransformResult:
    """A rewritten document and its audit records."""

    def __new__(cls, *, not_constructible: Never) -> Self:
        """Results come only from the engine: calling the class raises TypeError."""
    @property
    def data(self) -> JSONDocument:
        """The rewritten document: a new tree, shared by every read of this attribute."""
    @property
    def transformations(self) -> list[StructuredTransformation]:
        """Records by string value in document order, then by position."""

@final
class StructuredRestoration:
    """Audit record of one token literal restored inside a document's string value."""

    def __new__(cls, *, not_constructible: Never) -> Self:
        """Records come only from the engine: calling the class raises TypeError."""
    @property
    def path(self) -> str:
        """JSON Pointer of the string value."""
    @property
    def restoration(self) -> Restoration: ...

@final
class StructuredRestoreResult:
    """A restored document and its audit records."""

    def __new__(cls, *, not_constructible: Never) -> Self:
        """Results come only from the engine: calling the class raises TypeError."""
    @property
    def data(self) -> JSONDocument:
        """The restored document: a new tree, shared by every read of this attribute."""
    @property
    def restorations(self) -> list[StructuredRestoration]:
        """Records by string value in document order, then by position."""

# Functions ------------------------------------------------------------------------------------

def scan(text: str, config: ScanConfig | None = None) -> list[Finding]:
    """Scan ``text`` for personal data and secrets. ``config`` None scans with the defaults.

    Findings are sorted by byte start (longer first on ties); findings of different entity types
    may overlap. Raises ``QuilBayConfigurationError`` for a refused configuration.
    """

def transform(text: str, findings: Sequence[Finding], config: TransformationConfig) -> TransformResult:
    """Rewrite the spans of ``findings`` in ``text`` without scanning.

    Each finding must describe ``text`` exactly (else ``QuilBayFindingError``); overlaps keep the
    preferred finding. Only ``redact``, ``mask`` and ``remove`` work here: a selected finding that
    needs a key or token raises ``QuilBayKeyProviderError`` (use ``PrivacyManager``).
    """

def scan_and_transform(text: str, config: ScanAndTransformConfig) -> TransformResult:
    """Scan ``text`` and rewrite what was found; errors of the rewrite point under ``/transform``.
    Only ``redact``, ``mask`` and ``remove`` work here (see ``PrivacyManager``)."""

def capabilities() -> Capabilities:
    """The entity types, how each is switched on, and the known locales (a new dict each call)."""

def discover_fields(data: InputDocument, config: StructuredScanConfig | None = None) -> list[FieldMapping]:
    """The string fields of ``data`` that are mapped to PERSON, in document order, without
    scanning any text."""

def scan_structured(data: InputDocument, config: StructuredScanConfig | None = None) -> StructuredScanResult:
    """Scan every string value of ``data``; a value under a key named ``authorization`` is also
    checked as a header value (any letter case), and fields mapped to PERSON yield PERSON findings."""

def transform_structured(
    data: InputDocument, findings: Sequence[StructuredFinding], config: TransformationConfig
) -> StructuredTransformResult:
    """Rewrite the string values of ``data`` that ``findings`` point into, each like ``transform``;
    ``data`` itself is not modified. Only ``redact``, ``mask`` and ``remove`` work here."""

def scan_and_transform_structured(
    data: InputDocument, config: StructuredScanAndTransformConfig
) -> StructuredTransformResult:
    """Scan ``data`` and rewrite what was found; ``data`` itself is not modified. Only ``redact``,
    ``mask`` and ``remove`` work here."""

# Manager --------------------------------------------------------------------------------------

@final
class PrivacyManager:
    """Runs transformations that need keys or tokens, and restoration, with caller-supplied
    providers.

    Every method parses its arguments at once (raising configuration errors from the call), then
    starts the work on native worker threads and returns a future of the event loop running in the
    calling thread (``RuntimeError`` without one). The work starts even if the future is never
    awaited; cancelling the future stops the request at its next provider wait. Failures are raised
    by the future as the module's exceptions; the providers' own exceptions never surface.
    """

    def __new__(
        cls, provider: KeyProvider | None = None, token_provider: TokenProvider | None = None
    ) -> Self:
        """Without a key provider, pseudonymization fails; without a token provider, tokenization
        and the restoration of tokens fail. Raises TypeError if a provider lacks its methods."""
    def transform(
        self,
        text: str,
        findings: Sequence[Finding],
        config: TransformationConfig,
        context: RequestContext | None = None,
    ) -> Future[TransformResult]:
        """Rewrite the spans of ``findings`` in ``text`` with every strategy. Keys are resolved
        once per distinct key, tokens in one batch; tokenizing needs ``context``."""
    def scan_and_transform(
        self, text: str, config: ScanAndTransformConfig, context: RequestContext | None = None
    ) -> Future[TransformResult]:
        """Scan ``text`` and rewrite what was found with every strategy; errors of the rewrite
        point under ``/transform``."""
    def restore(self, text: str, context: RequestContext) -> Future[RestoreResult]:
        """Replace every token literal in ``text`` by its value, asking the token provider once.
        A text without tokens comes back unchanged without consulting any provider."""
    def transform_structured(
        self,
        data: InputDocument,
        findings: Sequence[StructuredFinding],
        config: TransformationConfig,
        context: RequestContext | None = None,
    ) -> Future[StructuredTransformResult]:
        """Rewrite the string values of ``data`` that ``findings`` point into, with every strategy;
        one key resolution per distinct key and one token batch for the whole document."""
    def scan_and_transform_structured(
        self,
        data: InputDocument,
        config: StructuredScanAndTransformConfig,
        context: RequestContext | None = None,
    ) -> Future[StructuredTransformResult]:
        """Scan ``data`` and rewrite what was found, with every strategy."""
    def restore_structured(
        self, data: InputDocument, context: RequestContext
    ) -> Future[StructuredRestoreResult]:
        """Replace every token literal in the string values of ``data`` by its value, asking the
        token provider once for the whole document."""
