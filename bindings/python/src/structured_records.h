// The structured record classes (FieldMapping, StructuredFinding, StructuredScanResult,
// StructuredTransformation, StructuredTransformResult, StructuredRestoration,
// StructuredRestoreResult): the findings argument read from them and the Python results built
// from core results.
#ifndef QUILBAY_BINDINGS_STRUCTURED_RECORDS_H_
#define QUILBAY_BINDINGS_STRUCTURED_RECORDS_H_

#include <Python.h>

#include <optional>
#include <vector>

#include "quilbay/structured/field_mapping.h"
#include "quilbay/structured/structured_scan.h"
#include "documents.h"
#include "quilbay/structured/structured_transform.h"

namespace quilbay::py {

// The structured findings of a `findings` argument (a list or tuple of StructuredFinding), as
// core records in the caller's order. Raises TypeError naming `function`/`findings` otherwise.
std::optional<std::vector<structured::StructuredFinding>> structured_findings_argument(PyObject* findings,
                                                                                      const char* function);

// New Python records; null with an exception set on failure. The two result builders take `data`
// from load_document, so it shares nothing with the caller's input and lists keys in ascending
// order (an import or loads failure propagates).
PyObject* field_mappings_to_list(std::vector<structured::FieldMapping>&& mappings);
PyObject* new_structured_scan_result(structured::StructuredScanResult&& result);
PyObject* structured_transform_result(structured::StructuredTransformResult&& result);
PyObject* structured_restore_result(structured::StructuredRestoreResult&& result);
// The result of scan_and_transform_structured on a copied document: each rewritten leaf put into
// its slot of the copy, which becomes the result's `data`.
PyObject* copied_transform_result(DocumentCopy&& copy, structured::LeafRewrites&& rewrites);

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_STRUCTURED_RECORDS_H_
