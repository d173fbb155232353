// Conversions across the boundary: text arguments, configuration values into JSON values, and
// findings between the Python record and the core record.
#ifndef QUILBAY_BINDINGS_CONVERT_H_
#define QUILBAY_BINDINGS_CONVERT_H_

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quilbay/config/json_fields.h"
#include "quilbay/findings/finding.h"

namespace quilbay::py {

// The UTF-8 bytes of a str argument, borrowed from the string object (valid while it lives).
// Raises TypeError naming `function` and `parameter` for a non-str, UnicodeEncodeError for a lone
// surrogate; returns nothing with the exception set.
std::optional<std::string_view> text_argument(PyObject* value, const char* function, const char* parameter);

// A Python configuration value as a JSON value; `path` is its JSON Pointer inside the argument.
// Raises QuilBayConfigurationError and returns nothing when the value is not JSON-compatible.
std::optional<Json> py_to_json(PyObject* value, const std::string& path);

// The findings of a `findings` argument (a list or tuple of Finding) copied into core records,
// in order. Raises TypeError naming `function`/`findings` and returns nothing otherwise.
std::optional<std::vector<Finding>> findings_argument(PyObject* value, const char* function);

// A new list of new Finding objects; null with an exception set on failure.
PyObject* findings_to_list(std::vector<Finding>&& findings);

// Python string from UTF-8 bytes produced by the core (always valid UTF-8).
PyObject* to_str(std::string_view s);
// None or a str.
PyObject* to_optional_str(const std::optional<std::string>& s);

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_CONVERT_H_
