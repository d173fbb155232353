"""Records survive pickle, copy and a trip to another process; the module and the classes show no
trace of how."""

import copy
import copyreg
import multiprocessing
import pickle

import pytest

import quilbay_core as q
from manager_cases import run

TEXT = "Mail maria@example.org or call +49 30 1234567, card 4111 1111 1111 1111."
DOCUMENT = {"user": {"first_name": "Maria", "email": "maria@example.org"}, "notes": ["call +49 30 1234567"]}
TOKENIZE = {"transform": {"default": {"strategy": "tokenize", "token_ref": "crm"}}}
PSEUDONYMIZE = {"transform": {"default": {"strategy": "pseudonymize", "key_ref": "k"}}}
SCOPE = {"scope": "tenant-1"}


def every_record(key_provider, vault):
    """One record (or result) of every class, made the way callers get them."""
    manager = q.PrivacyManager(key_provider, vault)

    async def tokenized():
        text = await manager.scan_and_transform(TEXT, TOKENIZE, SCOPE)
        document = await manager.scan_and_transform_structured(DOCUMENT, TOKENIZE, SCOPE)
        pseudonyms = await manager.scan_and_transform(TEXT, PSEUDONYMIZE)
        restored = await manager.restore(text.text, SCOPE)
        restored_document = await manager.restore_structured(document.data, SCOPE)
        return text, document, pseudonyms, restored, restored_document

    text, document, pseudonyms, restored, restored_document = run(tokenized())
    scanned = q.scan_structured(DOCUMENT)
    masked = q.scan_and_transform(TEXT, {"transform": {"default": {"strategy": "mask"}}})
    return {
        "TextRange": q.TextRange(3, 9),
        "Finding": q.scan(TEXT)[0],
        "Finding with confidence": q.Finding("EMAIL", "a@b.c", q.TextRange(0, 5), q.TextRange(0, 5), "d", 0.9),
        "Transformation": text.transformations[0],
        "TransformResult": masked,
        "TransformResult tokenized": text,
        "TransformResult pseudonymized": pseudonyms,
        "Restoration": restored.restorations[0],
        "RestoreResult": restored,
        "FieldMapping": q.discover_fields(DOCUMENT)[0],
        "StructuredFinding": scanned.findings[0],
        "StructuredScanResult": scanned,
        "StructuredTransformation": document.transformations[0],
        "StructuredTransformResult": document,
        "StructuredRestoration": restored_document.restorations[0],
        "StructuredRestoreResult": restored_document,
    }


def fields(value):
    """A record as plain values, nested records and lists included, for records that compare by
    identity."""
    if isinstance(value, list):
        return [fields(item) for item in value]
    if type(value).__module__ == "builtins" and hasattr(q, type(value).__name__):
        names = [n for n in dir(type(value)) if not n.startswith("_")]
        return (type(value).__name__, {n: fields(getattr(value, n)) for n in names})
    return value


@pytest.fixture
def records(key_provider, vault):
    return every_record(key_provider, vault)


def test_every_record_class_is_covered(records):
    names = {type(r).__name__ for r in records.values()}
    assert names == {n for n in dir(q) if isinstance(getattr(q, n), type) and getattr(q, n).__module__ == "builtins"
                     and n != "PrivacyManager"}


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_records_pickle_to_equal_values(records, protocol):
    for name, record in records.items():
        back = pickle.loads(pickle.dumps(record, protocol))
        assert type(back) is type(record), name
        assert fields(back) == fields(record), name
        if type(record) in (q.TextRange, q.Finding, q.Transformation, q.TransformResult):
            assert back == record, name


def test_copies_are_equal_and_documents_are_copied_as_asked(records):
    result = records["StructuredTransformResult"]
    assert copy.copy(result).data is result.data
    deep = copy.deepcopy(result)
    assert deep.data == result.data and deep.data is not result.data
    for name, record in records.items():
        assert fields(copy.copy(record)) == fields(record), name


def test_findings_cross_into_a_worker_process():
    findings = q.scan(TEXT)
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        assert pool.map(q.scan, [TEXT]) == [findings]
        assert pool.apply(pickle.loads, (pickle.dumps(findings),)) == findings


def test_pickling_leaves_the_module_and_classes_as_they_were():
    assert not any(name.startswith("_") and "ickl" in name for name in dir(q))
    for cls in (q.TextRange, q.Finding, q.Transformation, q.StructuredTransformResult):
        assert "__reduce__" not in vars(cls) and "__reduce_ex__" not in vars(cls)
        assert cls.__module__ == "builtins"
    with pytest.raises(TypeError):
        pickle.dumps(q.PrivacyManager())


@pytest.mark.parametrize(("name", "values"), [
    ("scan", ()),
    ("TextRange", (1,)),
    ("Transformation", (1,) * 14),
    ("TransformResult", ("text", [q.TextRange(0, 1)])),
    ("StructuredTransformation", ("/a", q.TextRange(0, 1))),
])
def test_values_that_fit_no_record_are_refused(name, values):
    pickler = copyreg.dispatch_table[q.TextRange]
    with pytest.raises(TypeError):
        pickler.rebuild(name, values)
