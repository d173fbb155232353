"""A configuration passed again is not converted and parsed again, and no caller can tell: every
call gives what a fresh parse of the value as it is now would give, results and errors alike.

A dict subclass always takes the road without the cache, so it is the reference here."""

import asyncio

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quilbay_core
from quilbay_core import QuilBayConfigurationError


class Fresh(dict):
    """Same contents, never found in the cache."""


TEXT = ("Mail ann@example.com or call 415-867-5309; card 4111 1111 1111 1111, seen 2021-05-21 "
        "from 10.0.0.1, id 123e4567-e89b-12d3-a456-426614174000, Steuer-ID 65929970489.")
FINDINGS = quilbay_core.scan(TEXT)


def outcome(call, *args):
    try:
        return "result", call(*args)
    except Exception as error:  # noqa: BLE001 - the error itself is what is compared
        return "error", type(error), getattr(error, "code", None), getattr(error, "path", None), str(error)


ROADS = {
    "scan": lambda config: quilbay_core.scan(TEXT, config),
    "transform": lambda config: quilbay_core.transform(TEXT, FINDINGS, config),
    "scan_and_transform": lambda config: quilbay_core.scan_and_transform(TEXT, config),
}

ENTITIES = ["EMAIL", "PHONE", "CREDIT_CARD", "DATE", "IP_ADDRESS", "UUID", "DE_TAX_ID", "BOGUS", "", 3]
junk = st.one_of(st.none(), st.booleans(), st.integers(-2, 2**65), st.floats(allow_nan=True), st.text(max_size=4))
scan_configs = st.fixed_dictionaries({}, optional={
    "entities": st.one_of(st.lists(st.sampled_from(ENTITIES), max_size=4), junk),
    "locale": st.one_of(st.sampled_from(["de", "de-DE", "en", "xx", " "]), junk),
    "format": st.one_of(st.sampled_from(["text", "env", "sql", "csv"]), junk),
    "detect_uuid": st.one_of(st.booleans(), junk),
    "profile": st.one_of(st.sampled_from(["default", "extended", "full"]), junk),
})
strategies = st.one_of(
    st.fixed_dictionaries({"strategy": st.sampled_from(["redact", "remove", "pseudonymize", "shout"])}),
    st.fixed_dictionaries({"strategy": st.just("mask")}, optional={
        "mask_char": st.sampled_from(["*", "#", "ab", ""]), "visible_suffix": st.one_of(st.integers(-1, 6), junk)}),
    junk,
)
transformation_configs = st.fixed_dictionaries({}, optional={
    "default": strategies,
    "entities": st.dictionaries(st.sampled_from(ENTITIES[:-1]), strategies, max_size=3),
    "allowlist": st.dictionaries(st.sampled_from(ENTITIES[:-2]), st.lists(st.sampled_from(["ann@example.com", "x", ""]),
                                                                       max_size=2), max_size=2),
})
configs = {
    "scan": scan_configs,
    "transform": transformation_configs,
    "scan_and_transform": st.fixed_dictionaries({}, optional={"scan": scan_configs,
                                                             "transform": transformation_configs}),
}


@pytest.mark.parametrize("road", ROADS)
@settings(max_examples=150, deadline=None)
@given(data=st.data())
def test_every_call_agrees_with_a_fresh_parse(road, data):
    # Several configurations in a row, some repeated, so that hits, misses and evictions all occur.
    pool = data.draw(st.lists(configs[road], min_size=1, max_size=4))
    for config in data.draw(st.lists(st.sampled_from(pool), min_size=2, max_size=24)):
        expected = outcome(ROADS[road], Fresh(config))
        assert outcome(ROADS[road], config) == expected
        assert outcome(ROADS[road], config) == expected


@pytest.mark.parametrize("road", ["scan", "scan_and_transform"])
def test_a_dictionary_changed_in_place_is_read_again(road):
    scan_config = {"entities": ["EMAIL"]}
    config = scan_config if road == "scan" else {"scan": scan_config, "transform": {"default": {"strategy": "redact"}}}

    def types():
        kind, result = outcome(ROADS[road], config)
        assert kind == "result", result
        findings = result if road == "scan" else result.transformations
        return {f.entity_type for f in findings}

    assert types() == {"EMAIL"}
    scan_config["entities"].append("PHONE")
    assert types() == {"EMAIL", "PHONE"}
    scan_config["entities"][0] = "BOGUS"
    for _ in range(2):  # a refusal is never remembered
        with pytest.raises(QuilBayConfigurationError) as refused:
            ROADS[road](config)
        assert refused.value.path.endswith("/entities/0")
    scan_config["entities"][0] = "EMAIL"
    assert types() == {"EMAIL", "PHONE"}


def test_equal_values_of_other_types_are_not_confused():
    # 1 and 1.0 and True convert to different JSON values, and a tuple to the same array as a list.
    mask = {"default": {"strategy": "mask", "mask_char": "*"}}
    for visible in (2, 2.0, True, "2"):
        config = {"default": {**mask["default"], "visible_suffix": visible}}
        assert outcome(ROADS["transform"], config) == outcome(ROADS["transform"], Fresh(config))
    as_list, as_tuple = {"entities": ["EMAIL", "PHONE"]}, {"entities": ("EMAIL", "PHONE")}
    assert quilbay_core.scan(TEXT, as_list) == quilbay_core.scan(TEXT, as_tuple)


def test_a_lone_surrogate_still_fails_the_conversion():
    for _ in range(2):
        with pytest.raises(QuilBayConfigurationError):
            quilbay_core.scan(TEXT, {"locale": "de\ud800"})


@settings(max_examples=40, deadline=None)
@given(pool=st.lists(configs["scan_and_transform"], min_size=1, max_size=3), picks=st.lists(st.integers(0, 2), min_size=2,
                                                                                           max_size=8))
def test_the_manager_shares_the_cache_and_agrees_with_a_fresh_parse(pool, picks):
    async def awaited(call, *args):
        try:
            return "result", await call(*args)
        except Exception as error:  # noqa: BLE001
            return "error", type(error), getattr(error, "code", None), getattr(error, "path", None), str(error)

    async def main():
        manager = quilbay_core.PrivacyManager()
        for pick in picks:
            config = pool[pick % len(pool)]
            transform = config.get("transform", {})
            for call, value, args in ((manager.scan_and_transform, config, (TEXT,)),
                                      (manager.transform, transform, (TEXT, FINDINGS))):
                expected = await awaited(call, *args, Fresh(value) if isinstance(value, dict) else value)
                assert await awaited(call, *args, value) == expected

    asyncio.run(main())
