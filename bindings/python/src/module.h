// The registration steps of the module's exec function, one per group, in the order the
// module dictionary lists them. Each returns 0, or -1 with an exception set.
#ifndef QUILBAY_BINDINGS_MODULE_H_
#define QUILBAY_BINDINGS_MODULE_H_

#include <Python.h>

namespace quilbay::py {

// QuilBayConfigurationError, QuilBayFindingError, QuilBayInternalError, QuilBayKeyProviderError.
int add_exceptions(PyObject* module);
// FieldMapping, StructuredFinding, StructuredScanResult, StructuredTransformation,
// StructuredTransformResult, StructuredRestoration, StructuredRestoreResult.
int add_structured_classes(PyObject* module);
// transform_structured, scan_and_transform_structured, discover_fields, scan_structured.
int add_structured_functions(PyObject* module);
// TextRange, Finding, Transformation, TransformResult, Restoration, RestoreResult, PrivacyManager.
int add_text_classes(PyObject* module);
// capabilities, scan, transform, scan_and_transform.
int add_text_functions(PyObject* module);
// transform, scan_and_transform (the tail of add_text_functions).
int add_transform_functions(PyObject* module);

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_MODULE_H_
