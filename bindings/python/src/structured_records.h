// The structured record classes (FieldMapping, StructuredFinding, StructuredScanResult,
// StructuredTransformation, StructuredTransformResult, StructuredRestoration,
// StructuredRestoreResult) and the conversions of structured documents across the boundary.
// Documents cross through the interpreter's own json module in both directions; nothing here
// recurses on the nesting depth of a caller's document.
#ifndef QUILBAY_BINDINGS_STRUCTURED_RECORDS_H_
#define QUILBAY_BINDINGS_STRUCTURED_RECORDS_H_

#include <Python.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "py_ref.h"
#include "quilbay/config/json_fields.h"
#include "quilbay/structured/document.h"
#include "quilbay/structured/field_mapping.h"
#include "quilbay/structured/structured_scan.h"
#include "quilbay/structured/structured_transform.h"

namespace quilbay::py {

// A caller's document as a core document: the shape check (dict with str keys, list, None, bool,
// int, str, float; shared and cyclic containers examined once), json.dumps(allow_nan=False), then
// the core's document reader. Raises the invalid-data QuilBayConfigurationError (path "/data") or
// the reader's error; a failure to import json propagates. Returns nothing with the exception set.
std::optional<Json> structured_data(PyObject* data);

// The string leaves of a caller's document, with whatever they borrow from kept alive: the str
// objects of the caller's tree, or the core document the text route built.
struct DocumentLeaves {
  PyRef kept;
  std::unique_ptr<Json> document;
  structured::Leaves leaves;
};

// structured_data's conversion and checks, straight to the leaves: the same document, the same
// errors, without building the document when the tree is made of the exact built-in types.
std::optional<DocumentLeaves> structured_leaves(PyObject* data);

// A structured `config` or `context` argument as JSON: structured_data with every failure
// replaced by QuilBayConfigurationError "structured request options must be JSON-compatible" at
// the empty path.
std::optional<Json> structured_options(PyObject* options);

// The structured scan configuration of an optional argument: defaults for null or None,
// otherwise structured_options and the core parser, whose error is raised through privacy_error.
std::optional<structured::StructuredScanConfig> structured_config(PyObject* config);

// The structured findings of a `findings` argument (a list or tuple of StructuredFinding), as
// core records in the caller's order. Raises TypeError naming `function`/`findings` otherwise.
std::optional<std::vector<structured::StructuredFinding>> structured_findings_argument(PyObject* findings,
                                                                                      const char* function);

// New Python records; null with an exception set on failure. The two result builders write the
// document as JSON text and read it back with json.loads (an import or loads failure propagates),
// so `data` shares nothing with the caller's input and lists keys in ascending order.
PyObject* field_mappings_to_list(std::vector<structured::FieldMapping>&& mappings);
PyObject* new_structured_scan_result(structured::StructuredScanResult&& result);
PyObject* structured_transform_result(structured::StructuredTransformResult&& result);
PyObject* structured_restore_result(structured::StructuredRestoreResult&& result);

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_STRUCTURED_RECORDS_H_
