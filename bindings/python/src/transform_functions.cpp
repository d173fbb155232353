// The provider-free text transformations: transform and scan_and_transform. Each binds its
// arguments, converts them, parses the configuration (its errors come before any finding's),
// calls the core and converts the result or the error back.
#include <Python.h>

#include "call.h"
#include "convert.h"
#include "documents.h"
#include "module.h"
#include "quilbay/transform/engine.h"
#include "quilbay/transform/scan_and_transform.h"
#include "quilbay/transform/transformation_config.h"
#include "transform_records.h"

namespace quilbay::py {
namespace {

// Parses the configuration JSON `doc` and runs `operation` with it. A broken invariant in the
// parser is caught like one in the operation: both run under the guard.
template <typename Parse, typename Operation>
PyObject* parse_and_finish(const Json& doc, Parse&& parse, Operation&& operation) {
  return finish(
      "transformation failed unexpectedly",
      [&]() -> Result<TransformResult> {
        const auto config = parse(doc);
        if (!config) return std::unexpected(config.error());
        return operation(*config);
      },
      &new_transform_result);
}

PyObject* transform(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* text_object = nullptr;
  PyObject* findings_object = nullptr;
  PyObject* config_object = nullptr;
  if (!bind_arguments(args, kwargs, "OOO:transform", {"text", "findings", "config"}, text_object, findings_object,
                      config_object))
    return nullptr;
  const auto text = str_argument(text_object, "transform", "text");
  if (!text) return nullptr;
  const auto findings = findings_argument(findings_object, "transform");
  if (!findings) return nullptr;
  const auto doc = py_to_json(config_object, "");
  if (!doc) return nullptr;
  return parse_and_finish(*doc, &parse_transformation_config, [&](const TransformationConfig& config) {
    return quilbay::transform(*text, *findings, config);
  });
}

PyObject* scan_and_transform(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* text_object = nullptr;
  PyObject* config_object = nullptr;
  if (!bind_arguments(args, kwargs, "OO:scan_and_transform", {"text", "config"}, text_object, config_object))
    return nullptr;
  const auto text = str_argument(text_object, "scan_and_transform", "text");
  if (!text) return nullptr;
  const auto doc = py_to_json(config_object, "");
  if (!doc) return nullptr;
  return parse_and_finish(*doc, &parse_scan_and_transform_config, [&](const ScanAndTransformConfig& config) {
    return quilbay::scan_and_transform(*text, config);
  });
}

PyMethodDef TRANSFORM_FUNCTIONS[] = {
    {"transform", keywords_function<&transform>(), METH_VARARGS | METH_KEYWORDS,
     "transform(text, findings, config)\n--\n\nTransform explicit findings without scanning implicitly."},
    {"scan_and_transform", keywords_function<&scan_and_transform>(), METH_VARARGS | METH_KEYWORDS,
     "scan_and_transform(text, config)\n--\n\nScan text and transform the detected findings."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_transform_functions(PyObject* module) { return PyModule_AddFunctions(module, TRANSFORM_FUNCTIONS); }

}  // namespace quilbay::py
