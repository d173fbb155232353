"""Scan configuration documents: strict parsing, every error with its reason and path, precedence."""

import pytest

import quilbay_core as q

IBAN = "DE89 3704 0044 0532 0130 00"


@pytest.mark.parametrize(
    "config, reason, path, message",
    [
        ([], "invalid_type", "", "scan configuration must be an object"),
        ({"Entities": ["EMAIL"]}, "unknown_field", "/Entities", "configuration contains an unknown field"),
        ({"a/b~c": 1}, "unknown_field", "/a~1b~0c", "configuration contains an unknown field"),
        ({"zeta": 1, "alpha": 1}, "unknown_field", "/alpha", "configuration contains an unknown field"),
        ({"entities": "EMAIL"}, "invalid_type", "/entities", "entities must be an array"),
        ({"entities": []}, "empty_value", "/entities", "entities must contain at least one entity type"),
        ({"entities": [" "]}, "empty_value", "/entities/0", "entity type must not be empty or whitespace-only"),
        ({"entities": ["EMAIL", 3]}, "invalid_type", "/entities/1", "entity type must be a string"),
        ({"entities": ["bogus", 3]}, "invalid_type", "/entities/1", "entity type must be a string"),
        ({"entities": ["EMAIL", "PHONE", "EMAIL"]}, "duplicate_value", "/entities/2",
         "entity selection contains a duplicate entity type"),
        ({"entities": ["email"]}, "invalid_value", "/entities/0", "entity type is not supported by text scanning"),
        ({"entities": [" EMAIL"]}, "invalid_value", "/entities/0", "entity type is not supported by text scanning"),
        ({"entities": ["PERSON"]}, "invalid_value", "/entities/0", "entity type is not supported by text scanning"),
        ({"locale": "  "}, "empty_value", "/locale", "scan locale must not be empty or whitespace-only"),
        ({"locale": "\u3000"}, "empty_value", "/locale", "scan locale must not be empty or whitespace-only"),
        ({"locale": "es"}, "invalid_value", "/locale", "unsupported scan locale"),
        ({"locale": "de DE"}, "invalid_value", "/locale", "unsupported scan locale"),
        ({"locale": None}, "invalid_type", "/locale", "scan locale must be a string"),
        ({"format": "SQL"}, "invalid_value", "/format", "scan format must be text, env, or sql"),
        ({"format": 1}, "invalid_type", "/format", "scan format must be a string"),
        ({"detect_uuid": "true"}, "invalid_type", "/detect_uuid", "detect_uuid must be a boolean"),
        ({"detect_uuid": 1}, "invalid_type", "/detect_uuid", "detect_uuid must be a boolean"),
        # precedence: entities before format before detect_uuid before locale
        ({"entities": [1], "format": "x"}, "invalid_type", "/entities/0", "entity type must be a string"),
        ({"format": "x", "locale": "es"}, "invalid_value", "/format", "scan format must be text, env, or sql"),
        ({"detect_uuid": 0, "locale": "es"}, "invalid_type", "/detect_uuid", "detect_uuid must be a boolean"),
        ({"bogus": 1, "entities": 5}, "unknown_field", "/bogus", "configuration contains an unknown field"),
    ],
)
def test_scan_config_rejects(config, reason, path, message):
    with pytest.raises(q.QuilBayConfigurationError) as err:
        q.scan("text", config)
    e = err.value
    assert (e.code, e.reason, e.path, e.finding_index) == ("invalid_configuration", reason, path, None)
    assert str(e) == message and e.args == (message,)


@pytest.mark.parametrize(
    "config",
    [None, {}, {"entities": ["DE_IBAN"]}, {"locale": " de-DE "}, {"locale": "en-US"}, {"format": "sql"},
     {"detect_uuid": False}],
)
def test_scan_config_accepts(config):
    assert isinstance(q.scan("nothing to see", config), list)


def test_omitted_and_none_config_agree():
    text = "mail maria@example.org or 415-555-2671"
    assert q.scan(text) == q.scan(text, None) == q.scan(text, {})


@pytest.mark.parametrize(
    "config, found",
    [
        ({"entities": ["DE_IBAN"]}, False),  # German rows need a German locale
        ({"entities": ["DE_IBAN"], "locale": " de_de "}, True),
        ({"locale": "DE-de"}, True),
        ({"locale": "en-US"}, False),
        ({"locale": "fr"}, False),
    ],
)
def test_locale_activates_german_detectors(config, found):
    types = {f.entity_type for f in q.scan(f"IBAN {IBAN}", config)}
    assert ("DE_IBAN" in types) is found


@pytest.mark.parametrize(
    "value, path, message",
    [
        ({1: 2}, "", "configuration keys must be strings"),
        ({"a": {1: 2}}, "/a", "configuration keys must be strings"),
        ({"x": [1, float("nan")]}, "/x/1", "configuration number must be finite"),
        ({"x": float("inf")}, "/x", "configuration number must be finite"),
        ({"a/b~c": {1}}, "/a~1b~0c", "configuration values must be JSON-compatible"),
        ({"x": b"bytes"}, "/x", "configuration values must be JSON-compatible"),
        ({"x": 10**400}, "/x", "configuration values must be JSON-compatible"),
        ({"x": "\ud800"}, "/x", "configuration values must be JSON-compatible"),
        ({"x": object()}, "/x", "configuration values must be JSON-compatible"),
    ],
)
def test_configuration_values_must_be_json_compatible(value, path, message):
    with pytest.raises(q.QuilBayConfigurationError) as err:
        q.scan("text", value)
    e = err.value
    assert (e.code, e.reason, e.path, e.finding_index, str(e)) == ("invalid_configuration", "invalid_type", path,
                                                                   None, message)


@pytest.mark.parametrize(
    "value",
    [True, 2, 2**64 - 1, 2**64, 1.5, ("EMAIL",), None, {"nested": [1, "two", None, False]}],
    ids=["bool", "int", "u64", "beyond-u64-as-double", "float", "tuple", "null", "nested"],
)
def test_convertible_values_reach_the_parser(value):
    # Conversion succeeds; the parser then objects to the unknown key, proving the value crossed.
    with pytest.raises(q.QuilBayConfigurationError) as err:
        q.scan("text", {"zz": value})
    assert (err.value.reason, err.value.path) == ("unknown_field", "/zz")


def test_bool_is_not_an_integer():
    with pytest.raises(q.QuilBayConfigurationError) as err:
        q.scan("text", {"detect_uuid": 1})
    assert err.value.path == "/detect_uuid"
    assert q.scan("text", {"detect_uuid": True}) == []


def test_self_containing_configuration_fails_cleanly():
    loop = []
    loop.append(loop)
    with pytest.raises(q.QuilBayConfigurationError) as err:
        q.scan("text", {"entities": loop})
    assert err.value.path.startswith("/entities/0/0/0")
    deep = "EMAIL"
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(q.QuilBayConfigurationError):
        q.scan("text", {"entities": deep})
