"""How Python documents become core documents: plain built-in trees take a direct route, and
everything else must come out exactly as json.dumps and the document reader would make it."""

import collections
import enum
import json

import pytest

import quilbay_core as q

REDACT = {"default": {"strategy": "redact"}}
DATA_MESSAGE = "data must be a JSON object or array with finite numbers and safe integers"


def round_trip(data):
    return q.transform_structured(data, [], REDACT).data


class Level(enum.IntEnum):
    HIGH = 3


class Text(str):
    pass


class Ratio(float):
    pass


class Items(list):
    pass


@pytest.mark.parametrize(
    "data, expected",
    [
        ({"n": Level.HIGH}, {"n": 3}),
        ({Text("k"): Text("v")}, {"k": "v"}),
        ([Ratio(0.5)], [0.5]),
        (collections.OrderedDict([("b", 1), ("a", [2])]), {"a": [2], "b": 1}),
        (Items(["x", Items([1])]), ["x", [1]]),
        # json escapes both halves and the reader pairs them into one character.
        (["\ud83d\ude00"], ["\U0001F600"]),
        ([-(2**53 - 1), 2**53 - 1, -0.0, 1.0, "\u00e9\u0000"], [-(2**53 - 1), 2**53 - 1, -0.0, 1.0, "\u00e9\u0000"]),
    ],
    ids=["int-enum", "str-subclass", "float-subclass", "dict-subclass", "list-subclass", "surrogate-pair", "scalars"],
)
def test_documents_convert_as_through_json_text(data, expected):
    result = round_trip(data)
    assert result == expected
    assert json.dumps(result) == json.dumps(expected)  # int stays int, float stays float, -0.0 keeps its sign


def test_subclass_leaves_are_scanned():
    result = q.scan_structured(collections.OrderedDict(contact=Text("write to ada@example.com")))
    assert [(f.path, f.finding.entity_type) for f in result.findings] == [("/contact", "EMAIL")]


def test_a_replaced_json_dumps_is_honoured(monkeypatch):
    stock = json.dumps
    # The configuration goes through json.dumps as well; only the document is swapped or refused.
    monkeypatch.setattr(json, "dumps", lambda data, **kw: '{"swapped": "yes"}' if data == {"a": "b"} else stock(data, **kw))
    assert round_trip({"a": "b"}) == {"swapped": "yes"}

    def refuse(data, **kwargs):
        if data == {"a": "b"}:
            raise ValueError("no")
        return stock(data, **kwargs)

    monkeypatch.setattr(json, "dumps", refuse)
    with pytest.raises(q.QuilBayConfigurationError) as err:
        round_trip({"a": "b"})
    assert (err.value.path, str(err.value)) == ("/data", DATA_MESSAGE)
