// Exception types, created once per process, and the mapping of core errors onto them.
#include "errors.h"

#include <cstdint>

#include "module.h"
#include "py_ref.h"

namespace quilbay::py {
namespace {

// Turns a core error into a Python exception in two steps: kind_of picks one of four exception
// types from the error code, then build creates the instance and hangs the details on it as
// attributes. Building and raising are separate; raise() makes a built object the current
// exception and consumes it. The types live in a static cache that exception_type fills on demand,
// and add_exceptions publishes those same objects on the module, so an except clause in Python
// matches what is raised here.
enum class Kind { configuration, finding, internal, key_provider };

struct ExceptionRow {
  Kind kind;
  const char* attribute;
  const char* qualified_name;
  PyObject* const* base;
};

// Row order must follow the enumerators of Kind, because exception_type uses the enum value as an
// index: Kind::internal is 2 and must find row 2. The base is stored as an address because
// PyExc_ValueError and PyExc_RuntimeError hold their objects only once the interpreter has
// started.
const ExceptionRow EXCEPTION_TABLE[] = {
    {Kind::configuration, "QuilBayConfigurationError", "quilbay_core.QuilBayConfigurationError", &PyExc_ValueError},
    {Kind::finding, "QuilBayFindingError", "quilbay_core.QuilBayFindingError", &PyExc_ValueError},
    {Kind::internal, "QuilBayInternalError", "quilbay_core.QuilBayInternalError", &PyExc_RuntimeError},
    {Kind::key_provider, "QuilBayKeyProviderError", "quilbay_core.QuilBayKeyProviderError", &PyExc_RuntimeError},
};

// Shared by every import in the process; the interpreter lock serialises first use.
PyObject* exception_type(Kind kind) {
  static PyObject* types[std::size(EXCEPTION_TABLE)] = {};
  const auto i = static_cast<std::size_t>(kind);
  // A failed creation leaves the slot null with an exception set, so the next call tries again.
  if (!types[i]) types[i] = PyErr_NewException(EXCEPTION_TABLE[i].qualified_name, *EXCEPTION_TABLE[i].base, nullptr);
  return types[i];
}

Kind kind_of(ErrorCode code) {
  switch (code) {
    case ErrorCode::invalid_configuration:
      return Kind::configuration;
    case ErrorCode::invalid_finding:
      return Kind::finding;
    case ErrorCode::internal_error:
      return Kind::internal;
    default:
      // Every code without a case above ends up here, so a newly added one reports as a key
      // provider error until it gets its own case.
      return Kind::key_provider;
  }
}

PyObject* string(std::string_view s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

// Attribute failures are ignored: the exception is still raised, only without that attribute.
void set_attribute(PyObject* exception, const char* name, PyRef value) {
  if (!value || PyObject_SetAttrString(exception, name, value.get()) < 0) PyErr_Clear();
}

PyRef optional_string(std::optional<std::string_view> s) {
  return s ? PyRef::steal(string(*s)) : PyRef::borrow(Py_None);
}

PyObject* build(Kind kind, std::string_view message, std::string_view code, std::optional<std::string_view> reason,
                std::optional<std::string_view> path, std::optional<std::uint64_t> finding_index) {
  PyObject* type = exception_type(kind);
  if (!type) return nullptr;
  PyRef text = PyRef::steal(string(message));
  if (!text) return nullptr;
  PyRef exception = PyRef::steal(PyObject_CallFunctionObjArgs(type, text.get(), nullptr));
  if (!exception) return nullptr;
  set_attribute(exception.get(), "code", PyRef::steal(string(code)));
  set_attribute(exception.get(), "reason", optional_string(reason));
  set_attribute(exception.get(), "path", optional_string(path));
  // The test is for presence, so index 0 becomes the integer 0 and only a missing index becomes
  // None.
  set_attribute(exception.get(), "finding_index", finding_index ? PyRef::steal(PyLong_FromUnsignedLongLong(*finding_index))
                                                                : PyRef::borrow(Py_None));
  return exception.release();
}

}  // namespace

PyObject* privacy_error(const PrivacyError& error) {
  std::optional<std::string_view> reason;
  if (error.reason) reason = error_reason_name(*error.reason);
  std::optional<std::string_view> path;
  if (error.path) path = *error.path;
  return build(kind_of(error.code), error.display(), error_code_name(error.code), reason, path, error.finding_index);
}

PyObject* configuration_conversion_error(std::string_view path, std::string_view message) {
  return build(Kind::configuration, message, error_code_name(ErrorCode::invalid_configuration),
               error_reason_name(ErrorReason::invalid_type), path, std::nullopt);
}

PyObject* internal_error(std::string_view message) {
  return build(Kind::internal, message, error_code_name(ErrorCode::internal_error), std::nullopt, std::nullopt,
               std::nullopt);
}

std::nullptr_t raise(PyObject* exception) {
  if (exception) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
    // PyErr_SetObject takes its own reference, so the one passed in is dropped here.
    Py_DECREF(exception);
  }
  return nullptr;
}

int add_exceptions(PyObject* module) {
  for (const auto& row : EXCEPTION_TABLE) {
    PyObject* type = exception_type(row.kind);
    if (!type || PyModule_AddObjectRef(module, row.attribute, type) < 0) return -1;
  }
  return 0;
}

}  // namespace quilbay::py
