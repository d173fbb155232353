"""The module's Python surface: registration, record classes, exceptions, capabilities."""

import inspect
import math

import pytest

import quilbay_core as q


def make_finding(**overrides):
    fields = dict(entity_type="EMAIL", matched_text="maria@example.org", byte_range=q.TextRange(5, 22),
                  codepoint_range=q.TextRange(5, 22), detector_name="quilbay-core/email")
    fields.update(overrides)
    return q.Finding(**fields)


def test_module_registers_its_names_in_order():
    names = [n for n in vars(q) if not n.startswith("__")]
    expected = ["QuilBayConfigurationError", "QuilBayFindingError", "QuilBayInternalError", "QuilBayKeyProviderError"]
    assert names[:4] == expected
    assert names.index("TextRange") < names.index("Finding") < names.index("capabilities") < names.index("scan")
    assert q.__doc__ == ""


@pytest.mark.parametrize(
    "name, base",
    [("QuilBayConfigurationError", ValueError), ("QuilBayFindingError", ValueError),
     ("QuilBayInternalError", RuntimeError), ("QuilBayKeyProviderError", RuntimeError)],
)
def test_exception_types(name, base):
    exc = getattr(q, name)
    assert issubclass(exc, base) and exc.__bases__ == (base,)
    assert (exc.__module__, exc.__qualname__, exc.__doc__) == ("quilbay_core", name, None)


@pytest.mark.parametrize(
    "obj, signature, doc",
    [
        (q.scan, "(text, config=None)", "Scan text for supported PII findings."),
        (q.capabilities, "()", "Return an independent, JSON-compatible snapshot of the Core capability contract."),
        (q.TextRange, "(start, end)", "A zero-based, end-exclusive text range."),
        (q.Finding, "(entity_type, matched_text, byte_range, codepoint_range, detector_name, confidence=None, "
                    "detector_version=None)", "A piece of potentially sensitive content detected in input text."),
    ],
)
def test_signatures_and_docstrings(obj, signature, doc):
    assert str(inspect.signature(obj)) == signature
    assert obj.__doc__ == doc


@pytest.mark.parametrize("cls", [q.TextRange, q.Finding])
def test_record_classes_are_final_immutable_builtins(cls):
    assert (cls.__module__, cls.__qualname__) == ("builtins", cls.__name__)
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises((TypeError, AttributeError)):
        cls.extra = 1
    instance = q.TextRange(1, 2) if cls is q.TextRange else make_finding()
    with pytest.raises(AttributeError):
        instance.start = 3 if cls is q.TextRange else None
    with pytest.raises(AttributeError):
        instance.anything = 1
    with pytest.raises(TypeError):
        hash(instance)
    with pytest.raises(TypeError):
        instance < instance  # noqa: B015


def test_text_range_values_and_equality():
    r = q.TextRange(5, 3)  # construction checks nothing
    assert (r.start, r.end, repr(r)) == (5, 3, "TextRange(start=5, end=3)")
    assert q.TextRange(start=1, end=2) == q.TextRange(1, 2)
    assert q.TextRange(1, 2) != q.TextRange(1, 3)
    assert q.TextRange(1, 2) != (1, 2)
    assert q.TextRange(0, 2**64 - 1).end == 2**64 - 1


@pytest.mark.parametrize(
    "args, error",
    [((-1, 2), OverflowError), ((0, 2**64), OverflowError), (("1", 2), TypeError), ((1.0, 2), TypeError),
     ((1,), TypeError), ((1, 2, 3), TypeError)],
)
def test_text_range_rejects(args, error):
    with pytest.raises(error):
        q.TextRange(*args)


def test_text_range_type_errors_name_the_parameter():
    with pytest.raises(TypeError, match="end"):
        q.TextRange(1, "2")


def test_finding_fields_and_fresh_objects():
    f = make_finding(confidence=0.9, detector_version="0.4.4")
    assert f.confidence == 0.8999999761581421  # stored as a 32-bit float
    assert f.byte_range == q.TextRange(5, 22) and f.byte_range is not f.byte_range
    assert (f.entity_type, f.matched_text, f.detector_name, f.detector_version) == (
        "EMAIL", "maria@example.org", "quilbay-core/email", "0.4.4")
    assert make_finding().confidence is None and make_finding().detector_version is None


@pytest.mark.parametrize(
    "confidence, shown",
    [(None, "None"), (0.9, "Some(0.9)"), (1.0, "Some(1.0)"), (0.0, "Some(0.0)"), (-0.0, "Some(-0.0)"),
     (1.5, "Some(1.5)"), (1e-5, "Some(1e-5)"), (0.0001, "Some(0.0001)"), (1e16, "Some(1e16)"),
     (1.5e17, "Some(1.5e17)"), (123456.0, "Some(123456.0)"), (float("nan"), "Some(NaN)"),
     (float("inf"), "Some(inf)"), (-float("inf"), "Some(-inf)"), (1e39, "Some(inf)")],
)
def test_finding_repr_formats_confidence(confidence, shown):
    text = repr(make_finding(confidence=confidence, detector_version="0.4.4"))
    assert text == ('Finding(entity_type="EMAIL", matched_text=<redacted>, byte_range=(5, 22), '
                    f'codepoint_range=(5, 22), confidence={shown}, detector_name="quilbay-core/email", '
                    'detector_version=Some("0.4.4"))')


def test_finding_repr_never_shows_the_matched_text():
    secret = "ghp_" + "A" * 36
    text = repr(make_finding(matched_text=secret))
    assert secret not in text and "AAAA" not in text and "matched_text=<redacted>" in text
    assert str(make_finding(matched_text=secret)) == text


@pytest.mark.parametrize(
    "entity_type, quoted",
    [('a"b\\c', r'"a\"b\\c"'), ("tab\tcr\rlf\n", r'"tab\tcr\rlf\n"'), ("nul\0", r'"nul\0"'), ("it's", '"it\'s"'),
     ("Zoë 日本", '"Zoë 日本"'), ("e\u0301", r'"e\u{301}"'), ("bell\x07", r'"bell\u{7}"'),
     ("zw\u200b", r'"zw\u{200b}"')],
)
def test_finding_repr_quotes_strings(entity_type, quoted):
    assert repr(make_finding(entity_type=entity_type)).startswith(f"Finding(entity_type={quoted}, ")


def test_finding_equality_covers_every_field():
    base = make_finding(confidence=0.5, detector_version="v")
    assert base == make_finding(confidence=0.5, detector_version="v")
    for change in [dict(entity_type="PHONE"), dict(matched_text="x"), dict(byte_range=q.TextRange(5, 21)),
                   dict(codepoint_range=q.TextRange(4, 22)), dict(detector_name="d"), dict(confidence=None),
                   dict(confidence=0.25), dict(detector_version=None)]:
        fields = dict(confidence=0.5, detector_version="v")
        fields.update(change)
        assert base != make_finding(**fields), change
    nan = make_finding(confidence=math.nan)
    assert nan != nan  # a NaN confidence is unequal to everything
    assert make_finding() != "EMAIL"


def test_finding_accepts_out_of_range_confidence_until_validated():
    assert make_finding(confidence=1.5).confidence == 1.5
    assert math.isnan(make_finding(confidence=float("nan")).confidence)


@pytest.mark.parametrize(
    "overrides, parameter, error",
    [(dict(entity_type=1), "entity_type", TypeError), (dict(matched_text=b"x"), "matched_text", TypeError),
     (dict(byte_range=(5, 22)), "byte_range", TypeError), (dict(codepoint_range=None), "codepoint_range", TypeError),
     (dict(detector_name=None), "detector_name", TypeError), (dict(confidence="high"), "confidence", TypeError),
     (dict(detector_version=4), "detector_version", TypeError)],
)
def test_finding_rejects_wrong_argument_types(overrides, parameter, error):
    with pytest.raises(error, match=parameter):
        make_finding(**overrides)


def test_capabilities_contract():
    caps = q.capabilities()
    assert list(caps) == ["contract_version", "supported_entities", "default_entities", "locales", "entities"]
    assert caps["contract_version"] == 1
    assert len(caps["supported_entities"]) == 23 and "PERSON" in caps["supported_entities"]
    assert caps["supported_entities"] == sorted(caps["supported_entities"]) == list(caps["entities"])
    assert caps["default_entities"] == [
        "API_KEY", "BEARER_TOKEN", "CREDENTIAL_URI", "CREDIT_CARD", "DATE", "EMAIL", "IP_ADDRESS", "JWT", "NPI",
        "PHONE", "PRIVATE_KEY", "SSN", "US_ROUTING_NUMBER", "ZIP_CODE"]
    german = ["DE_IBAN", "DE_PASSPORT_NUMBER", "DE_POSTAL_CODE", "DE_RESIDENCE_PERMIT_NUMBER",
              "DE_SOCIAL_SECURITY_NUMBER", "DE_TAX_ID", "DE_VAT_ID"]
    assert caps["locales"] == {"de": {"enabled_entities": german}, "de-DE": {"enabled_entities": german},
                               "de_DE": {"enabled_entities": german}, "en-US": {"enabled_entities": []},
                               "fr": {"enabled_entities": []}}
    assert list(caps["locales"]) == ["de", "de-DE", "de_DE", "en-US", "fr"]
    entities = caps["entities"]
    assert entities["EMAIL"] == {"scopes": ["structured", "text"], "activation": {"kind": "default"}}
    assert entities["DE_IBAN"] == {"scopes": ["structured", "text"],
                                   "activation": {"kind": "locale", "scan_config": {"locale": "de"}}}
    assert entities["UUID"] == {"scopes": ["structured", "text"],
                                "activation": {"kind": "config", "scan_config": {"detect_uuid": True}}}
    assert entities["PERSON"] == {"scopes": ["structured"], "activation": {"kind": "structured"}}
    assert list(entities["DE_IBAN"]) == ["scopes", "activation"]
    assert list(entities["DE_IBAN"]["activation"]) == ["kind", "scan_config"]


def test_capabilities_are_fresh_and_take_no_arguments():
    first, second = q.capabilities(), q.capabilities()
    assert first == second and first is not second
    first["entities"]["EMAIL"]["scopes"].append("x")
    assert q.capabilities() == second
    with pytest.raises(TypeError):
        q.capabilities(None)


@pytest.mark.parametrize("cls", [q.Restoration, q.RestoreResult])
def test_restore_records_are_constructor_less_identity_records(cls):
    assert (cls.__module__, cls.__qualname__, cls.__doc__) == ("builtins", cls.__name__, None)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert cls.__eq__ is object.__eq__ and cls.__hash__ is object.__hash__


TEXT = "mail ann@example.com from 10.0.0.1"
REDACT = {"transform": {"default": {"strategy": "redact"}}}


def plain_result(result):
    findings = result if isinstance(result, list) else getattr(result, "findings", None)
    if findings is not None:
        return [repr(getattr(f, "finding", f)) + getattr(f, "path", "") for f in findings]
    return (result.text, [(t.entity_type, t.strategy, t.replacement, repr(t.source_byte_range))
                          for t in result.transformations])


@pytest.mark.parametrize(
    "function, positional, keywords",
    [(q.scan, (TEXT,), dict(text=TEXT)),
     (q.scan, (TEXT, None), dict(text=TEXT, config=None)),
     (q.scan, (TEXT, {"entities": ["EMAIL"]}), dict(config={"entities": ["EMAIL"]}, text=TEXT)),
     (q.scan_and_transform, (TEXT, REDACT), dict(text=TEXT, config=REDACT)),
     (q.scan_structured, ({"a": TEXT},), dict(data={"a": TEXT})),
     (q.scan_structured, ({"a": TEXT}, {"detect_uuid": True}), dict(data={"a": TEXT}, config={"detect_uuid": True}))],
)
def test_positional_and_keyword_calls_bind_alike(function, positional, keywords):
    assert plain_result(function(*positional)) == plain_result(function(**keywords))


@pytest.mark.parametrize(
    "call, message",
    [(lambda: q.scan(), "text"),
     (lambda: q.scan(TEXT, None, None), "at most 2"),
     (lambda: q.scan_and_transform(TEXT), "config"),
     (lambda: q.scan_and_transform(TEXT, REDACT, None), "2 arguments"),
     (lambda: q.scan_structured(), "data"),
     (lambda: q.scan(TEXT, text=TEXT), "text"),
     (lambda: q.scan(TEXT, colour=1), "colour"),
     (lambda: q.PrivacyManager().restore(TEXT), "context"),
     (lambda: q.PrivacyManager().restore(TEXT, {}, None), "at most 2 arguments"),
     (lambda: q.PrivacyManager().restore(context={}, colour=1), "'text'"),
     (lambda: q.PrivacyManager().restore(context={}, text=TEXT, colour=1), "at most 2 keyword")],
)
def test_calls_that_do_not_bind_raise_type_error(call, message):
    with pytest.raises(TypeError, match=message):
        call()
