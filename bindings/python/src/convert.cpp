// Conversions across the boundary. Configuration values become JSON values; a dictionary's own
// order is dropped because JSON objects here iterate by key.
#include "convert.h"

#include <cmath>

#include "errors.h"
#include "py_ref.h"
#include "record_object.h"
#include "records.h"

namespace quilbay::py {
namespace {

// Deeper configuration values are refused rather than risking the C stack: no configuration
// document has more than a handful of levels, and a self-containing list would otherwise recurse
// until the process dies.
constexpr int MAX_CONFIG_DEPTH = 512;

constexpr std::string_view NOT_JSON = "configuration values must be JSON-compatible";

std::optional<Json> conversion_failure(const std::string& path, std::string_view message) {
  raise(configuration_conversion_error(path, message));
  return std::nullopt;
}

std::string member_path(const std::string& parent, std::string_view key) {
  return parent + "/" + json_pointer_segment(key);
}

std::optional<Json> convert(PyObject* value, const std::string& path, int depth);

std::optional<Json> convert_dict(PyObject* dict, const std::string& path, int depth) {
  // A snapshot of the items: converting a value may run Python code that changes the dict.
  PyRef items = PyRef::steal(PyDict_Items(dict));
  if (!items) return std::nullopt;
  Json object = Json::object();
  const Py_ssize_t n = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(items.get(), i);  // borrowed from the snapshot
    PyObject* key = PyTuple_GetItem(item, 0);
    if (!PyUnicode_Check(key)) return conversion_failure(path, "configuration keys must be strings");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(key, &size);
    if (!data) {
      PyErr_Clear();
      return conversion_failure(path, "configuration keys must be strings");
    }
    const std::string_view name(data, static_cast<std::size_t>(size));
    auto member = convert(PyTuple_GetItem(item, 1), member_path(path, name), depth + 1);
    if (!member) return std::nullopt;
    object[std::string(name)] = std::move(*member);
  }
  return object;
}

std::optional<Json> convert_sequence(PyObject* sequence, const std::string& path, int depth) {
  // A tuple copy of the items, for the same reason as the dict snapshot.
  PyRef items = PyRef::steal(PySequence_Tuple(sequence));
  if (!items) return std::nullopt;
  Json array = Json::array();
  const Py_ssize_t n = PyTuple_Size(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto element = convert(PyTuple_GetItem(items.get(), i), path + "/" + std::to_string(i), depth + 1);
    if (!element) return std::nullopt;
    array.push_back(std::move(*element));
  }
  return array;
}

std::optional<Json> convert(PyObject* value, const std::string& path, int depth) {
  if (depth > MAX_CONFIG_DEPTH) return conversion_failure(path, NOT_JSON);
  if (value == Py_None) return Json(nullptr);
  if (Py_TYPE(value) == &PyBool_Type) return Json(value == Py_True);
  if (PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (!data) {
      PyErr_Clear();
      return conversion_failure(path, NOT_JSON);
    }
    return Json(std::string(data, static_cast<std::size_t>(size)));
  }
  if (PyIndex_Check(value)) {
    PyRef index = PyRef::steal(PyNumber_Index(value));
    if (index) {
      int overflow = 0;
      const long long signed_value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
      if (overflow == 0 && !(signed_value == -1 && PyErr_Occurred())) return Json(static_cast<std::int64_t>(signed_value));
      PyErr_Clear();
      if (overflow > 0) {
        const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(index.get());
        if (!(unsigned_value == static_cast<unsigned long long>(-1) && PyErr_Occurred()))
          return Json(static_cast<std::uint64_t>(unsigned_value));
        PyErr_Clear();
      }
    } else {
      PyErr_Clear();
    }
  }
  const double number = PyFloat_AsDouble(value);
  if (!(number == -1.0 && PyErr_Occurred())) {
    if (!std::isfinite(number)) return conversion_failure(path, "configuration number must be finite");
    return Json(number);
  }
  PyErr_Clear();
  if (PyDict_Check(value)) return convert_dict(value, path, depth);
  if (PyList_Check(value) || PyTuple_Check(value)) return convert_sequence(value, path, depth);
  return conversion_failure(path, NOT_JSON);
}

}  // namespace

std::optional<std::string_view> text_argument(PyObject* value, const char* function, const char* parameter) {
  if (!PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str", function, parameter);
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (!data) return std::nullopt;
  return std::string_view(data, static_cast<std::size_t>(size));
}

std::optional<Json> py_to_json(PyObject* value, const std::string& path) { return convert(value, path, 0); }

std::optional<std::vector<Finding>> findings_argument(PyObject* value, const char* function) {
  if (!PyList_Check(value) && !PyTuple_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s() argument 'findings' must be a sequence of Finding", function);
    return std::nullopt;
  }
  PyRef items = PyRef::steal(PySequence_Tuple(value));
  if (!items) return std::nullopt;
  const Py_ssize_t n = PyTuple_Size(items.get());
  std::vector<Finding> findings;
  findings.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyTuple_GetItem(items.get(), i);
    if (!is_finding(item)) {
      if (!PyErr_Occurred())
        PyErr_Format(PyExc_TypeError, "%s() argument 'findings' must be a sequence of Finding", function);
      return std::nullopt;
    }
    findings.push_back(finding_of(item));
  }
  return findings;
}

PyObject* findings_to_list(std::vector<Finding>&& findings) {
  return list_of(findings, [](Finding& f) { return new_finding(std::move(f)); });
}

PyObject* to_str(std::string_view s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

PyObject* to_optional_str(const std::optional<std::string>& s) {
  if (!s) Py_RETURN_NONE;
  return to_str(*s);
}

}  // namespace quilbay::py
