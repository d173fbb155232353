// The argument readers shared by the binding functions and the record constructors.
#include "call.h"

namespace quilbay::py {

std::nullptr_t argument_type_error(const char* function, const char* parameter, const char* expected) {
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s", function, parameter, expected);
  return nullptr;
}

std::optional<std::string_view> str_argument(PyObject* value, const char* function, const char* parameter) {
  if (!PyUnicode_Check(value)) {
    argument_type_error(function, parameter, "str");
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (!data) return std::nullopt;
  return std::string_view(data, static_cast<std::size_t>(size));
}

}  // namespace quilbay::py
