// TextRange and Finding: final, immutable record classes named "builtins.*", with equality and
// no hash. Every attribute read builds a new Python object from the stored core value.
#include "records.h"

#include <cmath>
#include <new>
#include <string>

#include "call.h"
#include "convert.h"
#include "restore_records.h"
#include "errors.h"
#include "module.h"
#include "pickling.h"
#include "manager.h"
#include "py_ref.h"
#include "record_object.h"
#include "quilbay/findings/finding_repr.h"
#include "transform_records.h"

namespace quilbay::py {
namespace {

// An unsigned 64-bit constructor argument: TypeError for a non-int, OverflowError out of range.
std::optional<std::uint64_t> u64_argument(PyObject* value, const char* function, const char* parameter) {
  // The explicit check lets the message name the function and parameter. Subclasses of int pass
  // too, so True is taken as 1, while a float such as 3.0 is refused.
  if (!PyLong_Check(value)) {
    argument_type_error(function, parameter, "int");
    return std::nullopt;
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(value);
  // The all-ones result is both the error marker and the legal maximum, so only a pending
  // exception tells them apart: 18446744073709551615 is accepted, while -1 and 2**64 leave
  // OverflowError set.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

// Gives back a copy of the core range, so the result does not depend on the Python object staying
// alive.
std::optional<TextRange> range_argument(PyObject* value, const char* function, const char* parameter) {
  PyObject* type = text_range_type();
  if (!type) return std::nullopt;
  const int ok = PyObject_IsInstance(value, type);
  // A negative result means the instance check itself raised. That exception is passed on as it is
  // and not replaced by the TypeError below.
  if (ok < 0) return std::nullopt;
  if (!ok) {
    argument_type_error(function, parameter, "TextRange");
    return std::nullopt;
  }
  return record_value<TextRange>(value);
}

// ---- TextRange ----

PyObject* text_range_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // Both arguments are required, and `start` is converted before `end`, so when both are bad the
  // error is about `start`. The two numbers are not compared with each other here.
  PyObject* start = nullptr;
  PyObject* end = nullptr;
  if (!bind_arguments(args, kwargs, "OO:TextRange", {"start", "end"}, start, end)) return nullptr;
  const auto s = u64_argument(start, "TextRange", "start");
  if (!s) return nullptr;
  const auto e = u64_argument(end, "TextRange", "end");
  if (!e) return nullptr;
  // Uses the type Python passed to tp_new. The spec does not set Py_TPFLAGS_BASETYPE, so no
  // subclass can arrive here with a different layout.
  return new_record(reinterpret_cast<PyObject*>(type), TextRange{*s, *e});
}

PyObject* text_range_start(PyObject* self, void*) {
  // The unsigned conversion matches the one in u64_argument, so values from 2**63 upwards read
  // back as the same positive int.
  return PyLong_FromUnsignedLongLong(record_value<TextRange>(self).start);
}
PyObject* text_range_end(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(record_value<TextRange>(self).end);
}

PyObject* text_range_repr(PyObject* self) {
  const TextRange& r = record_value<TextRange>(self);
  // The text has the form of a constructor call with keywords, for example TextRange(start=0,
  // end=4).
  return to_str("TextRange(start=" + std::to_string(r.start) + ", end=" + std::to_string(r.end) + ")");
}

// Casts both operands unchecked. record_richcompare calls it only after finding that their types
// are identical.
bool text_ranges_equal(PyObject* a, PyObject* b) { return record_value<TextRange>(a) == record_value<TextRange>(b); }

PyObject* text_range_richcompare(PyObject* self, PyObject* other, int op) {
  return record_richcompare(self, other, op, &text_ranges_equal);
}

// The null setters make the attributes read-only: assigning to one raises AttributeError.
PyGetSetDef TEXT_RANGE_GETSET[] = {
    {"start", &text_range_start, nullptr, nullptr, nullptr},
    {"end", &text_range_end, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The docstring part before "--" is what Python shows as the call signature. The hash slot makes
// hash() raise TypeError, so a range cannot be a dict key or a set member. tp_alloc and tp_free
// are not given and are inherited, and allocate_instance and free_instance look them up on the
// type.
PyType_Slot TEXT_RANGE_SLOTS[] = {
    {Py_tp_doc, const_cast<char*>("TextRange(start, end)\n--\n\nA zero-based, end-exclusive text range.")},
    {Py_tp_new, reinterpret_cast<void*>(&text_range_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&record_dealloc<TextRange>)},
    {Py_tp_getset, TEXT_RANGE_GETSET},
    {Py_tp_repr, reinterpret_cast<void*>(&text_range_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&text_range_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed. Garbage collector support is left
// out as well, since the stored value holds no Python references and cannot be part of a cycle.
// The basicsize must cover the header and the value, because new_record builds the value in that
// memory.
PyType_Spec TEXT_RANGE_SPEC = {
    .name = "builtins.TextRange",
    .basicsize = sizeof(RecordObject<TextRange>),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    .slots = TEXT_RANGE_SLOTS,
};

// ---- Finding ----

PyObject* finding_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // The five required pointers have no value until bind_arguments succeeds, so nothing may read
  // them before that. The last two start at None, which makes leaving an argument out the same as
  // passing None.
  PyObject *entity_type, *matched_text, *byte_range, *codepoint_range, *detector_name;
  PyObject* confidence = Py_None;
  PyObject* detector_version = Py_None;
  if (!bind_arguments(args, kwargs, "OOOOO|OO:Finding",
                      {"entity_type", "matched_text", "byte_range", "codepoint_range", "detector_name", "confidence",
                       "detector_version"},
                      entity_type, matched_text, byte_range, codepoint_range, detector_name, confidence,
                      detector_version))
    return nullptr;
  // Arguments are checked in parameter order, so the first bad one decides the error. No Python
  // object is created until all have passed, and an early return has only locals to clean up.
  Finding f;
  auto et = str_argument(entity_type, "Finding", "entity_type");
  if (!et) return nullptr;
  auto mt = str_argument(matched_text, "Finding", "matched_text");
  if (!mt) return nullptr;
  auto br = range_argument(byte_range, "Finding", "byte_range");
  if (!br) return nullptr;
  auto cr = range_argument(codepoint_range, "Finding", "codepoint_range");
  if (!cr) return nullptr;
  auto dn = str_argument(detector_name, "Finding", "detector_name");
  if (!dn) return nullptr;
  if (confidence != Py_None) {
    const double c = PyFloat_AsDouble(confidence);
    // -1.0 is also a legal confidence, so the pending exception decides. Only a TypeError is
    // reworded to name the parameter; others pass through, such as the OverflowError for an int
    // too large for a double.
    if (c == -1.0 && PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) return nullptr;
      PyErr_Clear();
      return argument_type_error("Finding", "confidence", "a float or None");
    }
    // The float32 narrowing rounds to nearest and gives +-inf beyond the float range, as IEEE
    // conversion does; a NaN stays a NaN.
    f.confidence = std::isfinite(c) && std::fabs(c) >= 3.4028235677973366e38 ? static_cast<float>(std::copysign(INFINITY, c))
                                                                             : static_cast<float>(c);
  }
  // None leaves the optional empty, and the getter turns that back into None.
  if (detector_version != Py_None) {
    auto dv = str_argument(detector_version, "Finding", "detector_version");
    if (!dv) return nullptr;
    f.detector_version = *dv;
  }
  f.entity_type = *et;
  f.matched_text = *mt;
  f.byte_range = *br;
  f.codepoint_range = *cr;
  f.detector_name = std::string(*dn);
  // This FindingRecord constructor keeps the whole Finding, so the accessors return the caller's
  // own entity type and detector name and do not look them up by label and rule.
  return new_record(reinterpret_cast<PyObject*>(type), FindingRecord(std::move(f)));
}

// The reference points into the instance's own storage and is valid only while `self` is alive.
const FindingRecord& finding_value(PyObject* self) { return record_value<FindingRecord>(self); }

PyObject* finding_entity_type(PyObject* self, void*) { return to_str(finding_value(self).entity_type()); }
PyObject* finding_matched_text(PyObject* self, void*) { return to_str(finding_value(self).matched_text()); }
PyObject* finding_byte_range(PyObject* self, void*) { return new_text_range(finding_value(self).byte_range()); }
PyObject* finding_codepoint_range(PyObject* self, void*) {
  return new_text_range(finding_value(self).codepoint_range());
}
// The stored value is a float32 widened to a double, so a finding built with 0.9 reads back as
// 0.8999999761581421, while 0.5 comes back exactly. A record made from a scan gives None.
PyObject* finding_confidence(PyObject* self, void*) {
  const auto c = finding_value(self).confidence();
  if (!c) Py_RETURN_NONE;
  return PyFloat_FromDouble(static_cast<double>(*c));
}
PyObject* finding_detector_name(PyObject* self, void*) { return to_str(finding_value(self).detector_name()); }
PyObject* finding_detector_version(PyObject* self, void*) {
  const auto version = finding_value(self).detector_version();
  if (!version) Py_RETURN_NONE;
  return to_str(*version);
}

// finding() returns a full copy, so a record that holds only a scan's fields is expanded first and
// printed by the same function as a whole one.
PyObject* finding_repr_slot(PyObject* self) { return to_str(finding_repr(finding_value(self).finding())); }

// The comparison goes through the accessors, so a compact scan record equals a whole one that
// reports the same values. A NaN confidence makes a finding unequal even to itself.
bool findings_equal(PyObject* a, PyObject* b) { return finding_value(a) == finding_value(b); }

PyObject* finding_richcompare(PyObject* self, PyObject* other, int op) {
  return record_richcompare(self, other, op, &findings_equal);
}

// The names are those of finding_new's keywords, so a value read from an attribute can be passed
// back under the same name.
PyGetSetDef FINDING_GETSET[] = {
    {"entity_type", &finding_entity_type, nullptr, nullptr, nullptr},
    {"matched_text", &finding_matched_text, nullptr, nullptr, nullptr},
    {"byte_range", &finding_byte_range, nullptr, nullptr, nullptr},
    {"codepoint_range", &finding_codepoint_range, nullptr, nullptr, nullptr},
    {"confidence", &finding_confidence, nullptr, nullptr, nullptr},
    {"detector_name", &finding_detector_name, nullptr, nullptr, nullptr},
    {"detector_version", &finding_detector_version, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The value type given to record_dealloc must be the one new_record built and basicsize measures.
// FindingRecord owns a string and a heap-allocated Finding, which leak unless its destructor runs.
PyType_Slot FINDING_SLOTS[] = {
    {Py_tp_doc, const_cast<char*>("Finding(entity_type, matched_text, byte_range, codepoint_range, detector_name, "
                                  "confidence=None, detector_version=None)\n--\n\n"
                                  "A piece of potentially sensitive content detected in input text.")},
    {Py_tp_new, reinterpret_cast<void*>(&finding_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&record_dealloc<FindingRecord>)},
    {Py_tp_getset, FINDING_GETSET},
    {Py_tp_repr, reinterpret_cast<void*>(&finding_repr_slot)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&finding_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

PyType_Spec FINDING_SPEC = {
    .name = "builtins.Finding",
    .basicsize = sizeof(RecordObject<FindingRecord>),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    .slots = FINDING_SLOTS,
};

}  // namespace

// `equal` may cast both operands without checks, because it is reached only when their types are
// the same.
PyObject* record_richcompare(PyObject* self, PyObject* other, int op, bool (*equal)(PyObject*, PyObject*)) {
  if (op == Py_EQ) {
    // NotImplemented, unlike False, lets Python try the other operand's __eq__ before it falls
    // back to identity.
    if (Py_TYPE(other) != Py_TYPE(self)) Py_RETURN_NOTIMPLEMENTED;
    return PyBool_FromLong(equal(self, other));
  }
  if (op == Py_NE) {
    // Not PyObject_RichCompareBool: its identity shortcut would call a finding with a NaN
    // confidence equal to itself.
    PyRef result = PyRef::steal(PyObject_RichCompare(self, other, Py_EQ));
    if (!result) return nullptr;
    // The other operand's __eq__ may return any object, so its truth value is taken, which can
    // itself raise. For TextRange(0, 4) != TextRange(0, 5), EQ gives False, eq is 0 and the result
    // is True.
    const int eq = PyObject_IsTrue(result.get());
    if (eq < 0) return nullptr;
    return PyBool_FromLong(!eq);
  }
  // Ordering operators end here, and Python raises TypeError if the other operand does not handle
  // them either.
  Py_RETURN_NOTIMPLEMENTED;
}

// The static slot keeps its reference for the life of the process, so callers must not release the
// pointer they get.
PyObject* text_range_type() {
  static PyObject* type = nullptr;
  return type_from(type, TEXT_RANGE_SPEC);
}

PyObject* finding_type() {
  static PyObject* type = nullptr;
  return type_from(type, FINDING_SPEC);
}

// A failed type creation needs no check here: new_record returns null for a null type and the
// exception stays set.
PyObject* new_text_range(TextRange range) {
  return new_record(text_range_type(), range);
}

PyObject* new_finding(Finding&& finding) {
  return new_record(finding_type(), FindingRecord(std::move(finding)));
}

// Tests the object's real type, which is what makes the cast in finding_of valid. It also returns
// false when the type could not be created, and an exception is then set.
bool is_finding(PyObject* object) {
  PyObject* type = finding_type();
  return type && PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(type));
}

Finding finding_of(PyObject* object) { return finding_value(object).finding(); }

// Both classes have constructors, which take the stored values back.
std::vector<PickledClass> text_pickled_classes() {
  // Attribute names follow the order of the constructor parameters. The last member is null
  // because no rebuild function is needed, unlike for the classes without constructors in
  // restore_pickled_classes.
  return {
      {"TextRange", &text_range_type, {"start", "end"}, nullptr},
      {"Finding", &finding_type,
       {"entity_type", "matched_text", "byte_range", "codepoint_range", "detector_name", "confidence",
        "detector_version"},
       nullptr},
  };
}

// The type functions return borrowed pointers, and the module takes its own reference to each
// class, so the static slots keep theirs.
int add_text_classes(PyObject* module) {
  // Module dictionary order: TextRange, Finding, Transformation, TransformResult, Restoration,
  // RestoreResult, PrivacyManager.
  return add_classes(module, {{"TextRange", &text_range_type},
                              {"Finding", &finding_type},
                              {"Transformation", &transformation_type},
                              {"TransformResult", &transform_result_type},
                              {"Restoration", &restoration_type},
                              {"RestoreResult", &restore_result_type},
                              {"PrivacyManager", &privacy_manager_type}});
}

}  // namespace quilbay::py
