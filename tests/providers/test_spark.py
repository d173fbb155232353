"""The Spark column helpers on a local[2] session: every row of a generated dataset must come out
exactly as the module's own functions and a PrivacyManager called directly give it, including
tokens issued by the PostgreSQL vault from Spark's workers and restored there."""

import base64
import functools
import json
import os
import random
import sys
from pathlib import Path

import pytest

import pg_server
import quilbay
import quilbay_core
from provider_cases import KEY, guide_example, run, run_example, unavailable

ROWS = 240
REDACT = {"scan": {"detect_uuid": True},
          "transform": {"default": {"strategy": "redact"},
                        "overrides": {"PHONE": {"strategy": "mask", "reveal": {"direction": "last", "count": 4}},
                                      "EMAIL": {"strategy": "remove"}}}}
# A scan configuration with `entities`, which the structured functions do not take.
SOME_ENTITIES = {"scan": {"entities": ["PHONE", "CREDIT_CARD"]}, "transform": {"default": {"strategy": "redact"}}}
TOKENIZE = {"transform": {"default": {"strategy": "tokenize", "token_ref": "crm"}}}
PSEUDONYMIZE = {"transform": {"default": {"strategy": "pseudonymize", "key_ref": "mail"}}}
CONTEXT = {"scope": "tenant-7"}


def dataset():
    """Texts and JSON documents with a few entity types, repeated values (they must share tokens),
    non-ASCII text, empty strings, texts without findings and nulls."""
    pick = random.Random(7)
    mails = [f"user{n}@example.org" for n in range(30)]
    phones = [f"415-555-{2600 + n:04d}" for n in range(30)]
    cards = ["4111 1111 1111 1111", "5500 0000 0000 0004", "3400 0000 0000 009"]
    rows = []
    for n in range(ROWS):
        mail, phone, card = pick.choice(mails), pick.choice(phones), pick.choice(cards)
        text = pick.choice([
            f"Zoë wrote from {mail}, call {phone}",
            f"card {card} declined; callback {phone} or {mail}",
            "nothing to see here",
            f"request 6f1c8e3a-2b7d-4c59-9a0e-3d2f1b4c5e6f from {mail}",
            "",
            None,
        ])
        document = json.dumps({"id": n, "contact": {"email": mail, "phones": [phone]},
                               "note": text or "ok", "müll": [card, 3.5, None, True]}, ensure_ascii=False)
        rows.append((n, text, document if n % 11 else None))
    return rows


@pytest.fixture(scope="module")
def spark():
    try:
        from pyspark.sql import SparkSession
    except ImportError:
        unavailable("the Spark tests need pyspark, pandas and pyarrow (pip install 'quilbay_core[spark]')")
    # The workers start their own interpreter: this one, with the quilbay package under test. They
    # inherit the environment Spark starts with.
    saved = {name: os.environ.get(name) for name in ("PYSPARK_PYTHON", "PYTHONPATH")}
    os.environ["PYSPARK_PYTHON"] = sys.executable
    package_root = str(Path(quilbay.__file__).parent.parent)
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [package_root, os.environ.get("PYTHONPATH")]))
    try:
        session = (SparkSession.builder.master("local[2]").appName("quilbay-tests")
                   .config("spark.ui.enabled", "false").config("spark.ui.showConsoleProgress", "false")
                   .config("spark.sql.shuffle.partitions", "2")
                   .getOrCreate())
        session.sparkContext.setLogLevel("ERROR")
        yield session
        session.stop()
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


@pytest.fixture(scope="module")
def frame(spark):
    return spark.createDataFrame(dataset(), "id int, text string, doc string")


@pytest.fixture(scope="module")
def providers(postgres_server, tmp_path_factory):
    from quilbay.keys import KeyringKeyProvider
    from quilbay.spark import Providers
    from quilbay.vault import PostgresTokenVault

    keyring = tmp_path_factory.mktemp("keys") / "keyring.json"
    keyring.write_text(json.dumps({"keys": {"mail": {"current": "1", "versions": {
        "1": base64.b64encode(bytes(range(100, 132))).decode()}}}}))
    dsn = postgres_server.dsn(postgres_server.create_database("spark"))
    return Providers(key_provider=functools.partial(KeyringKeyProvider, str(keyring)),
                     token_provider=functools.partial(PostgresTokenVault, dsn, encryption_key=KEY))


def test_providers_show_no_factory_arguments(providers):
    shown = repr(providers)
    assert "KeyringKeyProvider" in shown and "PostgresTokenVault" in shown
    for secret in (pg_server.PASSWORD, repr(KEY)):
        assert secret not in shown


def by_id(frame, *columns):
    return {row[0]: tuple(row[1:]) for row in frame.select("id", *columns).collect()}


@pytest.mark.parametrize("udf", ["arrow", "pandas"])
def test_redaction_matches_the_module_row_by_row(frame, udf, monkeypatch):
    from quilbay import spark

    if udf == "pandas":  # the road of PySpark releases without Arrow UDFs
        monkeypatch.setattr(spark, "_ARROW_UDF", None)
    elif spark._ARROW_UDF is None:
        pytest.skip("this PySpark has no Arrow UDFs")
    rows = by_id(frame, "text", "doc", spark.scan_and_transform("text", REDACT),
                 spark.scan_and_transform("text", SOME_ENTITIES), spark.scan_and_transform_structured("doc", REDACT))
    assert len(rows) == ROWS
    for text, doc, redacted, some_redacted, redacted_doc in rows.values():
        assert redacted == (None if text is None else quilbay_core.scan_and_transform(text, REDACT).text)
        assert some_redacted == (None if text is None else quilbay_core.scan_and_transform(text, SOME_ENTITIES).text)
        if doc is None:
            assert redacted_doc is None
        else:
            assert json.loads(redacted_doc) == quilbay_core.scan_and_transform_structured(json.loads(doc), REDACT).data


def test_tokens_and_pseudonyms_from_the_workers_match_the_manager_and_restore(frame, providers):
    from quilbay import spark

    protected = frame.select(
        "id", "text", "doc",
        spark.scan_and_transform("text", TOKENIZE, context=CONTEXT, providers=providers).alias("text_out"),
        spark.scan_and_transform_structured("doc", TOKENIZE, context=CONTEXT, providers=providers).alias("doc_out"),
        spark.scan_and_transform("text", PSEUDONYMIZE, providers=providers).alias("pseudonymized"))
    rows = by_id(protected, "text", "doc", "text_out", "doc_out", "pseudonymized",
                 spark.restore("text_out", context=CONTEXT, providers=providers),
                 spark.restore_structured("doc_out", context=CONTEXT, providers=providers))
    assert len(rows) == ROWS

    async def direct():
        # The workers' tokens are in the shared vault, so a manager here must give the same ones.
        manager = quilbay_core.PrivacyManager(providers.key_provider(), providers.token_provider())
        for text, doc, text_out, doc_out, pseudonymized, text_back, doc_back in rows.values():
            assert text_back == text
            if text is None:
                assert (text_out, pseudonymized) == (None, None)
            else:
                assert text_out == (await manager.scan_and_transform(text, TOKENIZE, CONTEXT)).text
                assert pseudonymized == (await manager.scan_and_transform(text, PSEUDONYMIZE)).text
            if doc is None:
                assert (doc_out, doc_back) == (None, None)
            else:
                expected = await manager.scan_and_transform_structured(json.loads(doc), TOKENIZE, CONTEXT)
                assert json.loads(doc_out) == expected.data
                assert json.loads(doc_back) == json.loads(doc)
        tokenized = [out for _, _, out, *_ in rows.values() if out and "QBTOKENv1(" in out]
        assert len(tokenized) > ROWS // 3

    run(direct())


@pytest.mark.parametrize("helper", ["scan_and_transform", "scan_and_transform_structured"])
def test_a_refused_configuration_fails_on_the_driver(spark, helper):
    from quilbay import spark as qb

    with pytest.raises(quilbay_core.QuilBayConfigurationError) as refused:
        getattr(qb, helper)("text", {"transform": {"default": {"strategy": "Redact"}}})
    assert refused.value.path == "/transform/default/strategy"


def test_the_guide_example_with_providers(spark, postgres_server):
    # Last in this module: the example stops the session it shares with the tests above.
    code, shown = guide_example("spark.md", "qb.Providers(")
    # What the example's workers find in their environment; tasks carry these variables to them.
    spark.sparkContext.environment.update({
        "VAULT_DSN": postgres_server.dsn(postgres_server.create_database("guide")),
        "VAULT_KEY": base64.b64encode(KEY).decode(),
        "QUILBAY_KEY_CRM_MAIL_CURRENT": "1",
        "QUILBAY_KEY_CRM_MAIL_V1": base64.b64encode(bytes(range(100, 132))).decode(),
    })
    assert run_example(code) == shown
