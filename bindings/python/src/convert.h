// Conversions across the boundary for the text records: findings between the Python record and
// the core record, and the strings the core produces.
#ifndef QUILBAY_BINDINGS_CONVERT_H_
#define QUILBAY_BINDINGS_CONVERT_H_

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quilbay/findings/finding.h"
#include "quilbay/scan/candidate.h"

namespace quilbay::py {

// The findings of a `findings` argument (a list or tuple of Finding) copied into core records,
// in order. Raises TypeError naming `function`/`findings` and returns nothing otherwise.
std::optional<std::vector<Finding>> findings_argument(PyObject* value, const char* function);

// A new list of new Finding objects; null with an exception set on failure.
PyObject* findings_to_list(std::vector<Finding>&& findings);
// The same for the findings of a scan's candidates over `text`, each made into its record as soon
// as it exists, so the core's list of findings is never held beside the records. A broken engine
// invariant becomes QuilBayInternalError(`failure`).
PyObject* findings_to_list(std::string_view text, Candidates& candidates, const char* failure);

// Python string from UTF-8 bytes produced by the core (always valid UTF-8).
PyObject* to_str(std::string_view s);
// None or a str.
PyObject* to_optional_str(const std::optional<std::string>& s);

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_CONVERT_H_
