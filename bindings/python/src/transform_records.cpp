// Transformation and TransformResult: final, immutable, constructor-less record classes named
// "builtins.*", with equality and no hash. Every attribute read builds a new Python object from
// the stored core value, so changing a returned list changes nothing in the record.
//
// The records a TransformResult hands out are views of its own core values: they hold a reference
// to the result instead of a copy, since a copy per finding doubled the memory a result with many
// transformations takes. A result never changes, so what a view reads stays valid while it lives.
// A Transformation made on its own (from a structured result's entry, or unpickled) owns its value.
#include "transform_records.h"

#include <algorithm>
#include <memory>
#include <new>
#include <tuple>
#include <utility>

#include "convert.h"
#include "pickling.h"
#include "py_ref.h"
#include "record_object.h"
#include "records.h"

namespace quilbay::py {
namespace {

// Widening float to double is exact, so Python shows the stored float's true value: a confidence
// of 0.9f reads as 0.8999999761581421, not 0.9. An absent value becomes None.
PyObject* optional_float(const std::optional<float>& value) {
  if (!value) Py_RETURN_NONE;
  return PyFloat_FromDouble(static_cast<double>(*value));
}

// A record's provider fields are compact optionals; these sit beside the plain ones.
using py::as_optional_str;
using py::to_optional_str;

// An overload declared in this unnamed namespace would hide the quilbay::py function of the same
// name, so the using-declarations above are needed to keep both callable without qualification.
PyObject* to_optional_str(const OptionalString& value) {
  if (!value) Py_RETURN_NONE;
  return to_str(*value);
}

// The returned reader holds `out` by reference, so `out` must outlive it. `out` is written only
// after a successful read; a failed one leaves it as it was.
auto as_optional_str(OptionalString& out) {
  return [&out](PyObject* value) {
    std::optional<std::string> read;
    if (!read_optional_str(value, read)) return false;
    out = OptionalString(read);
    return true;
  };
}

// ---- Transformation ----

struct TransformationObject {
  // Must stay the first member: Python handles the record through a PyObject pointer to this
  // header.
  PyObject_HEAD
  PyObject* owner;              // the TransformResult viewed, or null when `value` is owned
  // For a view this points at an element of the owner's transformations, so that container must
  // not be changed or moved while views exist. For an owned record it is a separate heap object
  // that the record must delete.
  const Transformation* value;  // never null
};

// Works alike for views and owned records, which is why the getters and the comparison need not
// tell them apart. `self` must be a Transformation record.
const Transformation& transformation_value(PyObject* self) { return *as<TransformationObject>(self)->value; }

void transformation_dealloc(PyObject* self) {
  auto* object = as<TransformationObject>(self);
  // `owner` alone decides who frees the value. Dropping the reference may destroy the result and
  // the viewed value with it, so `value` must not be read after this point.
  if (object->owner)
    Py_DECREF(object->owner);
  else
    delete object->value;
  // Comes last because the branches above still read the object's fields.
  free_instance(self);
}

// `expr` is evaluated with `t` bound to the record's core value. The unnamed second parameter is
// the getset closure, which the table below leaves null.
#define QUILBAY_GETTER(name, expr)                       \
  PyObject* name(PyObject* self, void*) {                \
    const Transformation& t = transformation_value(self); \
    return expr;                                         \
  }
QUILBAY_GETTER(get_entity_type, to_str(t.entity_type))
QUILBAY_GETTER(get_source_byte_range, new_text_range(t.source_byte_range))
QUILBAY_GETTER(get_source_codepoint_range, new_text_range(t.source_codepoint_range))
QUILBAY_GETTER(get_confidence, optional_float(t.confidence))
QUILBAY_GETTER(get_detector_name, to_str(t.detector_name))
QUILBAY_GETTER(get_detector_version, to_optional_str(t.detector_version))
QUILBAY_GETTER(get_strategy, to_str(t.strategy.name()))
QUILBAY_GETTER(get_replacement, to_str(t.replacement))
QUILBAY_GETTER(get_output_byte_range, new_text_range(t.output_byte_range))
QUILBAY_GETTER(get_output_codepoint_range, new_text_range(t.output_codepoint_range))
QUILBAY_GETTER(get_key_ref, to_optional_str(t.key_ref))
QUILBAY_GETTER(get_resolved_key_version, to_optional_str(t.resolved_key_version))
QUILBAY_GETTER(get_token_ref, to_optional_str(t.token_ref))
QUILBAY_GETTER(get_resolved_token_version, to_optional_str(t.resolved_token_version))
#undef QUILBAY_GETTER

// Equality as Python sees the record: the strategy is only its name there, so two records that
// differ only in strategy parameters compare equal.
auto python_fields(const Transformation& t) {
  // std::tie gathers references, so comparing copies no strings, but the tuple must not outlive
  // `t`. A field missing here is ignored by equality. A NaN confidence makes the tuples unequal
  // even for the same record.
  return std::tie(t.entity_type, t.source_byte_range, t.source_codepoint_range, t.confidence, t.detector_name,
                  t.detector_version, t.replacement, t.output_byte_range, t.output_codepoint_range, t.key_ref,
                  t.resolved_key_version, t.token_ref, t.resolved_token_version);
}

// Two Mask records with different mask settings are equal if the other fields match; a Mask and a
// Redact record never are.
bool python_equal(const Transformation& a, const Transformation& b) {
  return a.strategy.kind() == b.strategy.kind() && python_fields(a) == python_fields(b);
}

// Both arguments must be Transformation records. A view and an owned record with the same fields
// compare equal, as only the core values are looked at.
bool transformations_equal(PyObject* a, PyObject* b) {
  return python_equal(transformation_value(a), transformation_value(b));
}

PyObject* transformation_richcompare(PyObject* self, PyObject* other, int op) {
  return record_richcompare(self, other, op, &transformations_equal);
}

// The null setters make the attributes read-only. The type keeps pointers into this table, so it
// needs static storage, and the all-null entry marks its end.
PyGetSetDef TRANSFORMATION_GETSET[] = {
    {"entity_type", &get_entity_type, nullptr, nullptr, nullptr},
    {"source_byte_range", &get_source_byte_range, nullptr, nullptr, nullptr},
    {"source_codepoint_range", &get_source_codepoint_range, nullptr, nullptr, nullptr},
    {"confidence", &get_confidence, nullptr, nullptr, nullptr},
    {"detector_name", &get_detector_name, nullptr, nullptr, nullptr},
    {"detector_version", &get_detector_version, nullptr, nullptr, nullptr},
    {"strategy", &get_strategy, nullptr, nullptr, nullptr},
    {"replacement", &get_replacement, nullptr, nullptr, nullptr},
    {"output_byte_range", &get_output_byte_range, nullptr, nullptr, nullptr},
    {"output_codepoint_range", &get_output_codepoint_range, nullptr, nullptr, nullptr},
    {"key_ref", &get_key_ref, nullptr, nullptr, nullptr},
    {"resolved_key_version", &get_resolved_key_version, nullptr, nullptr, nullptr},
    {"token_ref", &get_token_ref, nullptr, nullptr, nullptr},
    {"resolved_token_version", &get_resolved_token_version, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Setting the hash slot to PyObject_HashNotImplemented makes hash() raise TypeError, so records
// cannot be dict keys or set members.
PyType_Slot TRANSFORMATION_SLOTS[] = {
    {Py_tp_doc, const_cast<char*>("One privacy transformation applied to source text.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&transformation_dealloc)},
    {Py_tp_getset, TRANSFORMATION_GETSET},
    {Py_tp_richcompare, reinterpret_cast<void*>(&transformation_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// No constructor: instances come only from core results.
PyType_Spec TRANSFORMATION_SPEC = {
    .name = "builtins.Transformation",
    .basicsize = sizeof(TransformationObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = TRANSFORMATION_SLOTS,
};

// ---- TransformResult ----

const TransformResult& result_value(PyObject* self) { return record_value<TransformResult>(self); }

PyObject* get_text(PyObject* self, void*) { return to_str(result_value(self).text); }

// Declared early because get_transformations uses it before its definition. `owner` must be the
// result that holds `value`.
PyObject* new_transformation_view(PyObject* owner, const Transformation& value);

PyObject* get_transformations(PyObject* self, void*) {
  // Each view takes its own reference to `self`, so keeping a single element of the list keeps the
  // whole result alive. Two reads give different objects that compare equal.
  return list_of(result_value(self).transformations,
                 [self](const Transformation& t) { return new_transformation_view(self, t); });
}

bool results_equal(PyObject* a, PyObject* b) {
  const TransformResult& x = result_value(a);
  const TransformResult& y = result_value(b);
  // Order counts: the same transformations in another sequence make the results unequal, as does a
  // different number of them.
  return x.text == y.text && std::ranges::equal(x.transformations, y.transformations, &python_equal);
}

PyObject* result_richcompare(PyObject* self, PyObject* other, int op) {
  return record_richcompare(self, other, op, &results_equal);
}

PyGetSetDef RESULT_GETSET[] = {
    {"text", &get_text, nullptr, nullptr, nullptr},
    {"transformations", &get_transformations, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A result holds its own value and has no owner case, so the shared record_dealloc serves where
// Transformation needs a deallocator of its own.
PyType_Slot RESULT_SLOTS[] = {
    {Py_tp_doc, const_cast<char*>("Text and audit records produced by a transformation.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&record_dealloc<TransformResult>)},
    {Py_tp_getset, RESULT_GETSET},
    {Py_tp_richcompare, reinterpret_cast<void*>(&result_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// Py_TPFLAGS_BASETYPE is absent, which is what forbids subclassing. The instantiation flag leaves
// the type without tp_new, so calling it from Python raises TypeError.
PyType_Spec RESULT_SPEC = {
    .name = "builtins.TransformResult",
    .basicsize = sizeof(RecordObject<TransformResult>),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = RESULT_SLOTS,
};

}  // namespace

// The function-local static keeps the type object between calls, so views and owned records share
// one type. Callers must not release the returned reference.
PyObject* transformation_type() {
  static PyObject* type = nullptr;
  return type_from(type, TRANSFORMATION_SPEC);
}

PyObject* transform_result_type() {
  static PyObject* type = nullptr;
  return type_from(type, RESULT_SPEC);
}

namespace {

// A strategy is pickled by its name only, as Python sees it; the references it carried are the
// record's own key_ref and token_ref, and a mask keeps its default parameters.
bool read_strategy(PyObject* value, const Transformation& t, SharedStrategy& shared) {
  std::string name;
  if (!read_str(value, name)) return false;
  TransformationStrategy out;
  for (auto kind : {StrategyKind::Redact, StrategyKind::Remove, StrategyKind::Mask, StrategyKind::Pseudonymize,
                    StrategyKind::Tokenize}) {
    // Kinds are tried in turn until the name matches: for Mask's name, Redact and Remove are
    // skipped and the third pass builds the strategy.
    if (strategy_name(kind) != name) continue;
    switch (kind) {
      case StrategyKind::Redact: out.config = TransformationStrategy::Redact{}; break;
      case StrategyKind::Remove: out.config = TransformationStrategy::Remove{}; break;
      case StrategyKind::Mask: out.config = MaskConfig{}; break;
      // The reference comes from `t`, so key_ref and token_ref must have been read before this
      // function runs.
      case StrategyKind::Pseudonymize: out.config = PseudonymizeConfig{t.key_ref.value_or(""), std::nullopt}; break;
      case StrategyKind::Tokenize: out.config = TokenizeConfig{t.token_ref.value_or("")}; break;
    }
    // `shared` may be the strategy member of `t` itself, so it is assigned only once everything
    // needed from `t` has been read. The rebuilt record still equals the pickled one, since
    // equality looks at the kind and not at lost parameters.
    shared = SharedStrategy(std::move(out));
    return true;
  }
  return false;
}

PyObject* rebuild_transformation(PyObject* values) {
  Transformation t;
  PyObject* strategy = nullptr;
  // Readers are matched to values by position and must follow the field list in
  // transform_pickled_classes. The strategy is seventh but needs key_ref, the eleventh value, and
  // token_ref, the thirteenth, so its reader only remembers the object. No reference is taken: the
  // pointer relies on `values` staying alive.
  const bool ok = read_values(
      values, as_str(t.entity_type), as_range(t.source_byte_range), as_range(t.source_codepoint_range),
      as_optional_float(t.confidence), as_str(t.detector_name), as_optional_str(t.detector_version),
      [&](PyObject* value) { return (strategy = value) != nullptr; }, as_str(t.replacement),
      as_range(t.output_byte_range), as_range(t.output_codepoint_range), as_optional_str(t.key_ref),
      as_optional_str(t.resolved_key_version), as_optional_str(t.token_ref), as_optional_str(t.resolved_token_version));
  // The short circuit matters: `strategy` may still be null when read_values failed.
  if (!ok || !read_strategy(strategy, t, t.strategy)) return nullptr;
  return new_transformation(std::move(t));
}

PyObject* rebuild_transform_result(PyObject* values) {
  TransformResult r;
  // transformation_value reads through views too, so the list may hold either kind of record.
  if (!read_values(values, as_str(r.text), as_records(&transformation_type, &transformation_value, r.transformations)))
    return nullptr;
  return new_transform_result(std::move(r));
}

}  // namespace

// The names must stay in the order the rebuild functions read. Swapping key_ref and token_ref
// here, for instance, would raise no type error, as both are optional strings, but would put each
// value in the other's field.
std::vector<PickledClass> transform_pickled_classes() {
  return {
      {"Transformation", &transformation_type,
       {"entity_type", "source_byte_range", "source_codepoint_range", "confidence", "detector_name",
        "detector_version", "strategy", "replacement", "output_byte_range", "output_codepoint_range", "key_ref",
        "resolved_key_version", "token_ref", "resolved_token_version"},
       &rebuild_transformation},
      {"TransformResult", &transform_result_type, {"text", "transformations"}, &rebuild_transform_result},
  };
}

namespace {

PyObject* new_transformation_view(PyObject* owner, const Transformation& value) {
  PyObject* type = transformation_type();
  if (!type) return nullptr;
  PyObject* self = allocate_instance(type);
  if (!self) return nullptr;
  // This reference is what keeps `value` valid; the deallocator gives it back. It is taken after
  // the allocation, so the failure paths above have nothing to undo.
  Py_INCREF(owner);
  as<TransformationObject>(self)->owner = owner;
  as<TransformationObject>(self)->value = &value;
  return self;
}

}  // namespace

PyObject* new_transformation(Transformation transformation) {
  PyObject* type = transformation_type();
  if (!type) return nullptr;
  // Allocated before the Python object, so no record ever exists without its value. The nothrow
  // form turns exhaustion into a MemoryError instead of a C++ exception.
  std::unique_ptr<Transformation> value(new (std::nothrow) Transformation(std::move(transformation)));
  if (!value) return PyErr_NoMemory();
  PyObject* self = allocate_instance(type);
  // On this path the unique_ptr still owns the value and frees it.
  if (!self) return nullptr;
  // The null owner marks the value as the record's own and makes the deallocator delete it, so
  // release() below must go with it.
  as<TransformationObject>(self)->owner = nullptr;
  as<TransformationObject>(self)->value = value.release();
  return self;
}

// The reference is valid only while the record lives, so callers must hold the record for as long
// as they use it.
const Transformation& transformation_of(PyObject* record) { return transformation_value(record); }

// The result is moved into the record. Views handed out later point into that stored value.
PyObject* new_transform_result(TransformResult result) {
  return new_record(transform_result_type(), std::move(result));
}

}  // namespace quilbay::py
