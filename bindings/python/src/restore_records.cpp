// Restoration and RestoreResult: final, immutable, constructor-less "builtins.*" classes without
// docstrings, equality or hash of their own.
#include "restore_records.h"

#include "convert.h"
#include "pickling.h"
#include "record_object.h"
#include "records.h"

namespace quilbay::py {
namespace {

// The cast is unchecked. Python's attribute descriptors reject a `self` of another type before
// they call a getter.
const Restoration& restoration(PyObject* self) { return record_value<Restoration>(self); }

// The range is copied into a new TextRange, which stays valid after this Restoration is gone.
PyObject* get_source_byte_range(PyObject* self, void*) { return new_text_range(restoration(self).source_byte_range); }
PyObject* get_source_codepoint_range(PyObject* self, void*) {
  return new_text_range(restoration(self).source_codepoint_range);
}
PyObject* get_output_byte_range(PyObject* self, void*) { return new_text_range(restoration(self).output_byte_range); }
PyObject* get_output_codepoint_range(PyObject* self, void*) {
  return new_text_range(restoration(self).output_codepoint_range);
}
PyObject* get_token_ref(PyObject* self, void*) { return to_str(restoration(self).token_ref); }
PyObject* get_resolved_token_version(PyObject* self, void*) { return to_str(restoration(self).resolved_token_version); }

PyGetSetDef RESTORATION_GETSET[] = {
    {"source_byte_range", &get_source_byte_range, nullptr, nullptr, nullptr},
    {"source_codepoint_range", &get_source_codepoint_range, nullptr, nullptr, nullptr},
    {"output_byte_range", &get_output_byte_range, nullptr, nullptr, nullptr},
    {"output_codepoint_range", &get_output_codepoint_range, nullptr, nullptr, nullptr},
    {"token_ref", &get_token_ref, nullptr, nullptr, nullptr},
    {"resolved_token_version", &get_resolved_token_version, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// With no comparison slot, equality and hash go by identity. Two reads of the same restoration
// from a result are separate objects and so compare unequal.
PyType_Slot RESTORATION_SLOTS[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&record_dealloc<Restoration>)},
    {Py_tp_getset, RESTORATION_GETSET},
    {0, nullptr},
};

// Py_TPFLAGS_DISALLOW_INSTANTIATION makes calling the class raise TypeError. Without it the class
// would inherit object's constructor and could yield an instance whose Restoration was never
// constructed, which record_dealloc would still destroy.
PyType_Spec RESTORATION_SPEC = {
    .name = "builtins.Restoration",
    .basicsize = sizeof(RecordObject<Restoration>),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = RESTORATION_SLOTS,
};

const RestoreResult& result(PyObject* self) { return record_value<RestoreResult>(self); }

PyObject* get_text(PyObject* self, void*) { return to_str(result(self).text); }

// Each read builds a new list with a copy of every restoration, so changing the list does not
// alter the result. If one element cannot be made, the partial list is released and null is
// returned.
PyObject* get_restorations(PyObject* self, void*) {
  return list_of(result(self).restorations, [](const Restoration& r) { return new_restoration(r); });
}

PyGetSetDef RESULT_GETSET[] = {
    {"text", &get_text, nullptr, nullptr, nullptr},
    {"restorations", &get_restorations, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot RESULT_SLOTS[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&record_dealloc<RestoreResult>)},
    {Py_tp_getset, RESULT_GETSET},
    {0, nullptr},
};

// Instantiation is disallowed here for the same reason as in RESTORATION_SPEC; instances are made
// through new_restore_result.
PyType_Spec RESULT_SPEC = {
    .name = "builtins.RestoreResult",
    .basicsize = sizeof(RecordObject<RestoreResult>),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = RESULT_SLOTS,
};

}  // namespace

PyObject* restoration_type() {
  static PyObject* type = nullptr;
  return type_from(type, RESTORATION_SPEC);
}

PyObject* restore_result_type() {
  static PyObject* type = nullptr;
  return type_from(type, RESULT_SPEC);
}

// Taken by value, so a caller can move a record in, as rebuild_restoration does, or leave its own
// intact, as get_restorations does.
PyObject* new_restoration(Restoration value) { return new_record(restoration_type(), std::move(value)); }

PyObject* new_restore_result(RestoreResult value) { return new_record(restore_result_type(), std::move(value)); }

}  // namespace quilbay::py

namespace quilbay::py {
namespace {

// Passed by address to as_records, together with restoration_type, when a result's list is read
// back.
const Restoration& restoration_of(PyObject* self) { return record_value<Restoration>(self); }

// Stands in for the constructor the class lacks. The fields are read into a local first, so a
// failed read returns null before any Python object is made.
PyObject* rebuild_restoration(PyObject* values) {
  Restoration r;
  if (!read_values(values, as_range(r.source_byte_range), as_range(r.source_codepoint_range),
                   as_range(r.output_byte_range), as_range(r.output_codepoint_range), as_str(r.token_ref),
                   as_str(r.resolved_token_version)))
    return nullptr;
  return new_restoration(std::move(r));
}

// The readers follow the order of the names listed for RestoreResult below: the text, then the
// list of Restoration objects.
PyObject* rebuild_restore_result(PyObject* values) {
  RestoreResult r;
  if (!read_values(values, as_str(r.text), as_records(&restoration_type, &restoration_of, r.restorations)))
    return nullptr;
  return new_restore_result(std::move(r));
}

}  // namespace

// The order of names must match the order of readers in the rebuild function. The four ranges
// share one type, so swapping a source and an output name would raise no type error and would
// exchange their values.
std::vector<PickledClass> restore_pickled_classes() {
  return {
      {"Restoration", &restoration_type,
       {"source_byte_range", "source_codepoint_range", "output_byte_range", "output_codepoint_range", "token_ref",
        "resolved_token_version"},
       &rebuild_restoration},
      {"RestoreResult", &restore_result_type, {"text", "restorations"}, &rebuild_restore_result},
  };
}

}  // namespace quilbay::py
