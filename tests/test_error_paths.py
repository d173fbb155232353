"""Where a refused value sits deep inside an argument, the error's path says where: configuration
values are named down to the offending value, so a caller can act without printing the input.
Documents and structured options are the exception: their errors name only the argument (the path
of a document's value is made of the caller's own keys, which may be personal data)."""

import asyncio

import pytest

import quilbay_core as q

NOT_JSON = "configuration values must be JSON-compatible"
DATA = "data must be a JSON object or array with finite numbers and safe integers"
OPTIONS = "structured request options must be JSON-compatible"
MASK = {"strategy": "mask", "reveal": {"direction": "last", "count": 1}}


def nested(depth, leaf):
    for _ in range(depth):
        leaf = [leaf]
    return leaf


def with_count(count):
    return {"default": {**MASK, "reveal": {"direction": "last", "count": count}}}


def manager_call(context):
    async def main():
        return await q.PrivacyManager().scan_and_transform("t", {"transform": {"default": MASK}}, context)
    return asyncio.run(main())


@pytest.mark.parametrize("call, path, message", [
    # Configurations: the path of the offending value itself.
    (lambda: q.scan("t", {"entities": nested(600, "EMAIL")}), "/entities" + "/0" * 512, NOT_JSON),  # first level past the limit
    (lambda: q.scan("t", {"x": {"y": [0, 10**400]}}), "/x/y/1", NOT_JSON),  # beyond even a double
    (lambda: q.transform("t", [], with_count({1})), "/default/reveal/count", NOT_JSON),  # not a JSON type
    (lambda: q.transform("t", [], with_count(2**64)), "/default/reveal/count",
     "mask reveal count must be a non-negative integer"),  # converted, then refused by the parser
    (lambda: manager_call({"scope": [b"x"]}), "/scope/0", NOT_JSON),
    # Documents and structured options: the argument, whatever the depth of the value.
    (lambda: q.scan_structured({"a": [{"b": [2**53]}]}), "/data", DATA),
    (lambda: q.scan_structured({"a": [{"b": {1, 2}}]}), "/data", DATA),
    (lambda: q.scan_structured({"a": [{"b": nested(130, "x")}]}), "/data", DATA),
    (lambda: q.scan_and_transform_structured({"a": "x"}, {"transform": with_count(2**60)}), "", OPTIONS),
], ids=["config-depth", "config-huge-int", "config-set", "config-out-of-range", "context-bytes",
        "document-unsafe-int", "document-set", "document-depth", "options-unsafe-int"])
def test_refused_values_are_located(call, path, message):
    with pytest.raises(q.QuilBayConfigurationError) as err:
        call()
    assert (err.value.path, str(err.value)) == (path, message)
