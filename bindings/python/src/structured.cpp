// The synchronous structured functions: discover_fields, scan_structured, transform_structured
// and scan_and_transform_structured. Each binds its arguments, converts the document and the
// configuration, calls the core and converts the result or the error back.
#include <Python.h>

#include <utility>

#include "call.h"
#include "documents.h"
#include "module.h"
#include "quilbay/structured/field_mapping.h"
#include "quilbay/structured/structured_scan.h"
#include "quilbay/structured/structured_transform.h"
#include "quilbay/transform/transformation_config.h"
#include "structured_records.h"

namespace quilbay::py {
namespace {

constexpr const char* FAILURE = "structured operation failed unexpectedly";

// discover_fields and scan_structured: a document and an optional structured scan configuration.
// `format` names the function for argument errors.
template <typename Fn, typename Convert>
PyObject* document_and_scan_config(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                                   ArgumentFormat format, Fn&& operation, Convert&& convert) {
  PyObject* data_object = nullptr;
  PyObject* config_object = Py_None;
  if (!bind_arguments(args, nargs, kwnames, format, {"data", "config"}, data_object, config_object)) return nullptr;
  const auto document = structured_leaves(data_object);
  if (!document) return nullptr;
  const auto config = structured_config(config_object);
  if (!config) return nullptr;
  return finish(FAILURE, [&] { return operation(document->leaves, *config); }, std::forward<Convert>(convert));
}

PyObject* discover_fields(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return document_and_scan_config(
      args, nargs, kwnames, "O|O:discover_fields",
      [](const auto& leaves, const auto& config) { return structured::discover_fields(leaves, config); },
      &field_mappings_to_list);
}

PyObject* scan_structured(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return document_and_scan_config(
      args, nargs, kwnames, "O|O:scan_structured",
      [](const auto& leaves, const auto& config) { return structured::scan_structured(leaves, config); },
      &new_structured_scan_result);
}

PyObject* transform_structured(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* data_object = nullptr;
  PyObject* findings_object = nullptr;
  PyObject* config_object = nullptr;
  if (!bind_arguments(args, nargs, kwnames, "OOO:transform_structured", {"data", "findings", "config"}, data_object,
                      findings_object, config_object))
    return nullptr;
  // Copied in the caller's order, so finding indexes in errors count positions in `findings`.
  const auto findings = structured_findings_argument(findings_object, "transform_structured");
  if (!findings) return nullptr;
  const auto document = structured_data(data_object);
  if (!document) return nullptr;
  // Converted like a document, so that None, tuples and the like are refused with the options error.
  const auto config = required_config(config_object, &structured_options, &parse_transformation_config);
  if (!config) return nullptr;
  return finish(
      FAILURE, [&] { return structured::transform_structured(*document, *findings, *config); },
      &structured_transform_result);
}

PyObject* scan_and_transform_structured(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* data_object = nullptr;
  PyObject* config_object = nullptr;
  if (!bind_arguments(args, nargs, kwnames, "OO:scan_and_transform_structured", {"data", "config"}, data_object,
                      config_object))
    return nullptr;
  // A plain tree is scanned where it lies and rewritten into a copy made on the way; anything
  // else becomes a core document first.
  std::optional<DocumentCopy> copy;
  if (!structured_copy(data_object, copy)) return nullptr;
  const auto config = [&] {
    return required_config(config_object, &structured_options, &structured::parse_structured_scan_and_transform_config);
  };
  if (copy) {
    const auto parsed = config();
    if (!parsed) return nullptr;
    return finish(
        FAILURE, [&] { return structured::scan_and_rewrite_leaves(copy->leaves.leaves, *parsed); },
        [&](structured::LeafRewrites&& rewrites) { return copied_transform_result(std::move(*copy), std::move(rewrites)); });
  }
  const auto document = structured_data(data_object);
  if (!document) return nullptr;
  const auto parsed = config();
  if (!parsed) return nullptr;
  return finish(
      FAILURE, [&] { return structured::scan_and_transform_structured(*document, *parsed); },
      &structured_transform_result);
}

PyMethodDef STRUCTURED_FUNCTIONS[] = {
    {"transform_structured", fastcall_function<&transform_structured>(), METH_FASTCALL | METH_KEYWORDS,
     "transform_structured(data, findings, config)\n--\n\n"},
    {"scan_and_transform_structured", fastcall_function<&scan_and_transform_structured>(),
     METH_FASTCALL | METH_KEYWORDS,
     "scan_and_transform_structured(data, config)\n--\n\n"},
    {"discover_fields", fastcall_function<&discover_fields>(), METH_FASTCALL | METH_KEYWORDS,
     "discover_fields(data, config=None)\n--\n\n"},
    {"scan_structured", fastcall_function<&scan_structured>(), METH_FASTCALL | METH_KEYWORDS,
     "scan_structured(data, config=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_structured_functions(PyObject* module) { return PyModule_AddFunctions(module, STRUCTURED_FUNCTIONS); }

}  // namespace quilbay::py
