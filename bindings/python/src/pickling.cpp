// The record pickler: one hidden callable registered in copyreg's dispatch table for every record
// class. Called with a record it gives pickle the reduction; its `rebuild` method turns the
// stored values back into a record.
#include "pickling.h"

#include <cmath>
#include <cstring>
#include <string>

#include "py_ref.h"
#include "records.h"

namespace quilbay::py {
namespace {

// The companion module that pickle names as the rebuilding function's home.
constexpr const char* UNPICKLE_MODULE = "quilbay._unpickle";

// Built once on first use and then kept for the process, so the row pointers that `class_of` and
// `class_named` return stay valid. Nothing may modify the vector afterwards.
const std::vector<PickledClass>& pickled_classes() {
  static const std::vector<PickledClass> classes = [] {
    std::vector<PickledClass> all;
    for (auto part : {&text_pickled_classes, &transform_pickled_classes, &restore_pickled_classes,
                      &structured_pickled_classes}) {
      // This inner `classes` holds one record file's rows and shadows the static of the same name,
      // which is still being initialised here.
      auto classes = part();
      all.insert(all.end(), classes.begin(), classes.end());
    }
    return all;
  }();
  return classes;
}

// Matches the exact type, so an instance of a subclass finds no row and `pickler_call` refuses it
// with a TypeError.
const PickledClass* class_of(PyObject* record) {
  for (const PickledClass& row : pickled_classes()) {
    PyObject* type = row.type();
    if (type && Py_TYPE(record) == reinterpret_cast<PyTypeObject*>(type)) return &row;
  }
  return nullptr;
}

// Returns null for an unknown name without setting an exception; `pickler_rebuild` raises the
// error.
const PickledClass* class_named(std::string_view name) {
  for (const PickledClass& row : pickled_classes()) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// pickler(record): (quilbay._unpickle.rebuild, (class name, attribute values)).
PyObject* pickler_call(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* record = nullptr;
  static const char* const keywords[] = {"record", nullptr};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:reduce", const_cast<char**>(keywords), &record)) return nullptr;
  const PickledClass* row = class_of(record);
  if (!row) {
    PyErr_SetString(PyExc_TypeError, "the record pickler reduces quilbay_core records only");
    return nullptr;
  }
  // The slots start out null, and a tuple can be released in that state, so a failed attribute
  // read below may return with it half filled.
  PyRef values = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(row->fields.size())));
  if (!values) return nullptr;
  Py_ssize_t i = 0;
  for (const char* field : row->fields) {
    PyObject* value = PyObject_GetAttrString(record, field);
    if (!value) return nullptr;
    PyTuple_SetItem(values.get(), i++, value);  // steals `value`
  }
  // Imported when a record is pickled rather than when the module initialises, so loading the
  // extension does not depend on the companion.
  PyRef module = PyRef::steal(PyImport_ImportModule(UNPICKLE_MODULE));
  if (!module) return nullptr;
  PyRef rebuild = PyRef::steal(PyObject_GetAttrString(module.get(), "rebuild"));
  if (!rebuild) return nullptr;
  // For a record with two stored fields this gives `(rebuild, (name, (v0, v1)))`. Each `O` takes
  // its own reference, so the PyRefs can still drop theirs.
  return Py_BuildValue("(O(sO))", rebuild.get(), row->name, values.get());
}

// pickler.rebuild(class name, values): the record those values describe.
PyObject* pickler_rebuild(PyObject*, PyObject* args) {
  const char* name = nullptr;
  PyObject* values = nullptr;
  if (!PyArg_ParseTuple(args, "sO!:rebuild", &name, &PyTuple_Type, &values)) return nullptr;
  const PickledClass* row = class_named(name);
  // The count is checked before any rebuilding because `read_values` indexes the tuple without a
  // bounds check: two values for a three-field class would hand a null pointer to the third
  // reader.
  if (!row || PyTuple_Size(values) != static_cast<Py_ssize_t>(row->fields.size())) {
    PyErr_SetString(PyExc_TypeError, "not a pickled quilbay_core record");
    return nullptr;
  }
  // Without a rebuild function the values become positional constructor arguments, so the order of
  // `fields` must match the constructor's parameters.
  if (!row->rebuild) {
    PyObject* type = row->type();
    return type ? PyObject_CallObject(type, values) : nullptr;
  }
  PyObject* record = row->rebuild(values);
  // A reader can reject a value without raising, and returning null to Python with no exception
  // set is itself an error. An exception that is already set is kept.
  if (!record && !PyErr_Occurred()) {
    PyErr_Format(PyExc_TypeError, "the pickled values do not fit a %s record", row->name);
  }
  return record;
}

PyMethodDef PICKLER_METHODS[] = {
    {"rebuild", reinterpret_cast<PyCFunction>(&pickler_rebuild), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot PICKLER_SLOTS[] = {
    {Py_tp_call, reinterpret_cast<void*>(&pickler_call)},
    {Py_tp_methods, PICKLER_METHODS},
    {0, nullptr},
};

// Instances carry no state beyond the object header. Python code cannot create one by calling the
// type, which is why `pickler` allocates the instance directly.
PyType_Spec PICKLER_SPEC = {
    .name = "quilbay_core.RecordPickler",
    .basicsize = sizeof(PyObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = PICKLER_SLOTS,
};

// One pickler per process, like the record classes it serves.
PyObject* pickler() {
  // Stays null if creation fails, so a later call tries again; once set, it is never released.
  static PyObject* instance = nullptr;
  if (!instance) {
    PyRef type = PyRef::steal(PyType_FromSpec(&PICKLER_SPEC));
    if (!type) return nullptr;
    instance = allocate_instance(type.get());
  }
  return instance;
}

}  // namespace

// A value of another type gives false with no exception, while a str that UTF-8 cannot encode,
// such as a lone surrogate, gives false with one set. Passing the size keeps embedded NULs.
bool read_str(PyObject* value, std::string& out) {
  if (!PyUnicode_Check(value)) return false;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (!data) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

bool read_optional_str(PyObject* value, std::optional<std::string>& out) {
  if (value == Py_None) {
    out.reset();
    return true;
  }
  // `emplace` engages the optional before the read, so after a failure `out` holds an empty
  // string, not nothing.
  return read_str(value, out.emplace());
}

// A stored confidence is a 32-bit float widened to a Python float, so narrowing it back is exact.
bool read_optional_float(PyObject* value, std::optional<float>& out) {
  if (value == Py_None) {
    out.reset();
    return true;
  }
  // A Python int does not fit, even a whole number such as 1.
  if (!PyFloat_Check(value)) return false;
  out = static_cast<float>(PyFloat_AsDouble(value));
  return true;
}

bool read_text_range(PyObject* value, TextRange& out) {
  PyObject* type = text_range_type();
  // The exact type check must come before `record_value`, which reads the object as a TextRange
  // record.
  if (!type || Py_TYPE(value) != reinterpret_cast<PyTypeObject*>(type)) return false;
  out = record_value<TextRange>(value);
  return true;
}

int register_pickling(PyObject*) {
  PyObject* reducer = pickler();
  if (!reducer) return -1;
  PyRef copyreg = PyRef::steal(PyImport_ImportModule("copyreg"));
  if (!copyreg) return -1;
  // Every row gets the same reducer, which finds the class again from the record's type. A failure
  // stops the loop but leaves earlier registrations in place.
  for (const PickledClass& row : pickled_classes()) {
    PyObject* type = row.type();
    if (!type) return -1;
    PyRef done = PyRef::steal(PyObject_CallMethod(copyreg.get(), "pickle", "OO", type, reducer));
    if (!done) return -1;
  }
  return 0;
}

}  // namespace quilbay::py
