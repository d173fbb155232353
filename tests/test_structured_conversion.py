"""How Python documents become core documents: plain built-in trees take a direct route, and
everything else must come out exactly as json.dumps and the document reader would make it."""

import collections
import copyreg
import enum
import gc
import json

import pytest
from hypothesis import given
from hypothesis import strategies as st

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


class Mapping(dict):
    pass


# Member names whose bytewise order differs from their insertion, code-point or UTF-16 order,
# alias names, and names that need escaping in a pointer.
KEY_NAMES = ["b", "a", "Z", "\u00e9", "\uff41", "\U0001f600", "~1", "a/b", "", "10", "9", "firstName", "Authorization"]
LEAF_TEXTS = ["ada@example.com", "Bearer abc.def", "555-234-5678 or 123-45-6789", "Ruth", " ", "", "caf\u00e9"]

documents = st.recursive(
    st.one_of(st.none(), st.booleans(), st.integers(-(2**53 - 1), 2**53 - 1), st.sampled_from(LEAF_TEXTS)),
    lambda inner: st.one_of(st.lists(inner, max_size=4), st.dictionaries(st.sampled_from(KEY_NAMES), inner, max_size=5)),
    max_leaves=25,
).filter(lambda doc: isinstance(doc, (dict, list)))


def scanned(data):
    result = q.scan_structured(data)
    return [(f.path, f.finding) for f in result.findings], [(m.path, m.source, m.rule) for m in result.mappings]


@given(documents)
def test_built_in_trees_scan_as_their_json_text_does(doc):
    # A dict subclass at the root sends the same document through json.dumps and the reader.
    through_text = Mapping(doc) if isinstance(doc, dict) else Items(doc)
    assert scanned(doc) == scanned(through_text)
    assert [m.path for m in q.discover_fields(doc)] == [m.path for m in q.discover_fields(through_text)]


def test_leaves_outlive_changes_made_while_the_config_converts():
    doc = {"contact": "".join(["write to ", "ada", "@example.com now"]), "n": ["".join(["no", "te"])]}

    filler = []

    class Hostile(dict):
        def items(self):
            doc.clear()  # drops the only references to the leaf strings already read
            # New strings of the same sizes would take over their memory if it had been freed.
            filler.extend("".join(["#" * size, "!"]) for size in range(40) for _ in range(50))
            return super().items()

    result = q.scan_structured(doc, Hostile(discover_person=True))
    assert [(f.path, f.finding.matched_text) for f in result.findings] == [("/contact", "ada@example.com")]


def test_finalizers_run_during_a_call_cannot_change_the_document_under_its_copy():
    def make():
        return {"a": [{"n": i} for i in range(2000)], "z": [{"email": f"user{i}@example.com"} for i in range(100)]}

    class Trap:
        def __init__(self, doc):
            self.doc = doc
            self.cycle = self  # garbage only a collection finds

        def __del__(self):
            self.doc.clear()  # drops the only references to the containers still to be copied

    config = {"transform": REDACT}
    expected = q.scan_and_transform_structured(make(), config)
    thresholds = gc.get_threshold()
    gc.set_threshold(50)  # a collection falls due many times over while the copy is made
    try:
        doc = make()
        gc.collect()  # so that none falls due before the call reaches the copy
        Trap(doc)
        result = q.scan_and_transform_structured(doc, config)
    finally:
        gc.set_threshold(*thresholds)
    assert len(result.data["z"]) == 100
    assert result.data == expected.data
    assert plain(result.transformations) == plain(expected.transformations)


# ---- result documents ----

result_documents = st.recursive(
    st.one_of(st.none(), st.booleans(), st.integers(-(2**53 - 1), 2**53 - 1),
              st.floats(-(2.0**53), 2.0**53, exclude_min=True, exclude_max=True), st.sampled_from(LEAF_TEXTS + ["\u0000\"\\\n"])),
    lambda inner: st.one_of(st.lists(inner, max_size=4), st.dictionaries(st.sampled_from(KEY_NAMES), inner, max_size=5)),
    max_leaves=25,
).filter(lambda doc: isinstance(doc, (dict, list)))


def shape(value):
    """A value with every type and key order spelled out, so True/1/1.0 and reordered keys differ."""
    if isinstance(value, dict):
        return ("dict", [(k, shape(v)) for k, v in value.items()])
    if isinstance(value, list):
        return ("list", [shape(v) for v in value])
    return (type(value).__name__, repr(value))


def through_loads(monkeypatch, operation):
    """The result of `operation` when json.loads is not the stock one (the text route)."""
    stock = json.loads
    with monkeypatch.context() as patch:
        patch.setattr(json, "loads", lambda text, **kwargs: stock(text, **kwargs))
        return operation()


def plain(record):
    """A record as nested (class name, values) pairs, by the reduction that pickles it."""
    if type(record) in copyreg.dispatch_table:
        _, (name, values) = copyreg.dispatch_table[type(record)](record)
        return name, [plain(value) for value in values]
    if isinstance(record, (list, tuple)):
        return [plain(value) for value in record]
    return record


@given(result_documents)
def test_result_documents_are_what_json_loads_reads(doc):
    def redact():
        result = q.scan_and_transform_structured(doc, {"transform": REDACT})
        return shape(result.data), plain(result.transformations)

    with pytest.MonkeyPatch.context() as monkeypatch:
        assert redact() == through_loads(monkeypatch, redact)


def test_a_replaced_json_loads_or_decoder_is_honoured(monkeypatch):
    monkeypatch.setattr(json, "loads", lambda text, **kwargs: {"read by": "replacement"})
    assert round_trip({"a": "b"}) == {"read by": "replacement"}
    monkeypatch.undo()

    class Decoder(json.JSONDecoder):
        pass

    for decoder in (json.JSONDecoder(parse_float=str), Decoder()):
        monkeypatch.setattr(json, "_default_decoder", decoder)
        assert shape(round_trip({"x": 0.5})) == shape({"x": "0.5" if decoder.parse_float is str else 0.5})

