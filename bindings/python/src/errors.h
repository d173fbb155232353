// The four exception types and the one mapping from core errors to Python exceptions.
#ifndef QUILBAY_BINDINGS_ERRORS_H_
#define QUILBAY_BINDINGS_ERRORS_H_

#include <Python.h>

#include <string_view>

#include "quilbay/errors/privacy_error.h"

namespace quilbay::py {

// New exception object for `error`: type by code, message as the only argument, then the
// attributes code, reason, path and finding_index. Null with an exception set on failure.
PyObject* privacy_error(const PrivacyError& error);
// QuilBayConfigurationError, code "invalid_configuration", reason "invalid_type", `path`.
PyObject* configuration_conversion_error(std::string_view path, std::string_view message);
// QuilBayInternalError, code "internal_error", no reason, path or index.
PyObject* internal_error(std::string_view message);

// Raises the exception object (consuming it) and returns null, for `return raise(...)`.
// A null `exception` means building it failed and an exception is already set.
std::nullptr_t raise(PyObject* exception);
inline std::nullptr_t raise(const PrivacyError& error) { return raise(privacy_error(error)); }

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_ERRORS_H_
