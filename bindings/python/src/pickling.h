// Pickling of the record classes. Their qualified names are "builtins.*", where pickle cannot look
// a class up, so no record can reduce to "call this class". Instead every record class is
// registered in copyreg's dispatch table with one hidden pickler, and a record reduces to
// `quilbay._unpickle.rebuild(class name, values)`: a function of the companion package that pickle
// finds by name and that hands the values back to the same pickler. The values are the record's
// own attributes, so a pickle holds nothing a caller could not read from the record, and nothing
// is added to the classes or to the module.
//
// Each record file describes its classes (which attributes a pickle stores, and how a record is
// rebuilt from them); this header gives those descriptions their shape and their readers.
#ifndef QUILBAY_BINDINGS_PICKLING_H_
#define QUILBAY_BINDINGS_PICKLING_H_

#include <Python.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quilbay/findings/finding.h"
#include "record_object.h"

namespace quilbay::py {

struct PickledClass {
  const char* name;  // the attribute of quilbay_core
  PyObject* (*type)();
  std::vector<const char*> fields;  // the attributes a pickle stores, in the order `rebuild` reads them
  // A new record from a tuple of exactly `fields.size()` values; null, with or without an
  // exception set, when a value does not fit. Null: the class's constructor takes the values.
  PyObject* (*rebuild)(PyObject* values);
};

// The classes of each record file, in module order.
std::vector<PickledClass> text_pickled_classes();
std::vector<PickledClass> transform_pickled_classes();
std::vector<PickledClass> restore_pickled_classes();
std::vector<PickledClass> structured_pickled_classes();

// Registers every record class with copyreg (exec step, after the classes are in the module).
int register_pickling(PyObject* module);

// ---- reading pickled values back ----
// A reader takes one value and stores it in its field; false when the value does not fit.

// Applies the readers to the values of the tuple `values`, in order; false at the first misfit.
template <typename... Readers>
bool read_values(PyObject* values, Readers&&... readers) {
  Py_ssize_t i = 0;
  return (readers(PyTuple_GetItem(values, i++)) && ...);
}

bool read_str(PyObject* value, std::string& out);
bool read_optional_str(PyObject* value, std::optional<std::string>& out);
bool read_optional_float(PyObject* value, std::optional<float>& out);
bool read_text_range(PyObject* value, TextRange& out);

inline auto as_str(std::string& out) {
  return [&out](PyObject* value) { return read_str(value, out); };
}
inline auto as_str(DetectorName& out) {
  return [&out](PyObject* value) {
    std::string name;
    if (!read_str(value, name)) return false;
    out = std::move(name);
    return true;
  };
}
inline auto as_optional_str(std::optional<std::string>& out) {
  return [&out](PyObject* value) { return read_optional_str(value, out); };
}
inline auto as_optional_float(std::optional<float>& out) {
  return [&out](PyObject* value) { return read_optional_float(value, out); };
}
inline auto as_range(TextRange& out) {
  return [&out](PyObject* value) { return read_text_range(value, out); };
}
// Any object, kept as a new reference.
inline auto as_object(PyRef& out) {
  return [&out](PyObject* value) {
    out = PyRef::borrow(value);
    return true;
  };
}

// The value of an instance of exactly `type()`, copied.
template <typename Value>
bool read_record(PyObject* value, PyObject* (*type)(), const Value& (*value_of)(PyObject*), Value& out) {
  PyObject* record_type = type();
  if (!record_type || Py_TYPE(value) != reinterpret_cast<PyTypeObject*>(record_type)) return false;
  out = value_of(value);
  return true;
}

template <typename Value>
auto as_record(PyObject* (*type)(), const Value& (*value_of)(PyObject*), Value& out) {
  return [=, &out](PyObject* value) { return read_record(value, type, value_of, out); };
}

// A list of instances of exactly `type()`, copied in order.
template <typename Value>
auto as_records(PyObject* (*type)(), const Value& (*value_of)(PyObject*), std::vector<Value>& out) {
  return [=, &out](PyObject* value) {
    if (!PyList_Check(value)) return false;
    const Py_ssize_t size = PyList_Size(value);
    out.clear();
    out.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      Value item;
      if (!read_record(PyList_GetItem(value, i), type, value_of, item)) return false;
      out.push_back(std::move(item));
    }
    return true;
  };
}

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_PICKLING_H_
