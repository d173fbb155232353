// The provider-free text transformations: transform and scan_and_transform. Each binds its
// arguments, converts them, parses the configuration (its errors come before any finding's),
// calls the core and converts the result or the error back.
#include <Python.h>

#include <exception>

#include "convert.h"
#include "errors.h"
#include "module.h"
#include "quilbay/transform/engine.h"
#include "quilbay/transform/scan_and_transform.h"
#include "quilbay/transform/transformation_config.h"
#include "transform_records.h"

namespace quilbay::py {
namespace {

// A C++ exception must not unwind into the interpreter: a broken detector invariant or memory
// exhaustion becomes an internal error instead of ending the process.
template <typename Run>
PyObject* guarded(Run&& run) {
  try {
    return run();
  } catch (const std::exception&) {
  } catch (...) {
  }
  return raise(internal_error("transformation failed unexpectedly"));
}

PyObject* transform(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* KEYWORDS[] = {"text", "findings", "config", nullptr};
  PyObject* text_object = nullptr;
  PyObject* findings_object = nullptr;
  PyObject* config_object = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:transform", const_cast<char**>(KEYWORDS), &text_object,
                                   &findings_object, &config_object))
    return nullptr;
  const auto text = text_argument(text_object, "transform", "text");
  if (!text) return nullptr;
  auto findings = findings_argument(findings_object, "transform");
  if (!findings) return nullptr;
  const auto doc = py_to_json(config_object, "");
  if (!doc) return nullptr;

  return guarded([&]() -> PyObject* {
    const auto config = parse_transformation_config(*doc);
    if (!config) return raise(config.error());
    auto result = quilbay::transform(*text, *findings, *config);
    if (!result) return raise(result.error());
    return new_transform_result(std::move(*result));
  });
}

PyObject* scan_and_transform(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* KEYWORDS[] = {"text", "config", nullptr};
  PyObject* text_object = nullptr;
  PyObject* config_object = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:scan_and_transform", const_cast<char**>(KEYWORDS), &text_object,
                                   &config_object))
    return nullptr;
  const auto text = text_argument(text_object, "scan_and_transform", "text");
  if (!text) return nullptr;
  const auto doc = py_to_json(config_object, "");
  if (!doc) return nullptr;

  return guarded([&]() -> PyObject* {
    const auto config = parse_scan_and_transform_config(*doc);
    if (!config) return raise(config.error());
    auto result = quilbay::scan_and_transform(*text, *config);
    if (!result) return raise(result.error());
    return new_transform_result(std::move(*result));
  });
}

PyMethodDef TRANSFORM_FUNCTIONS[] = {
    {"transform", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&transform)),
     METH_VARARGS | METH_KEYWORDS,
     "transform(text, findings, config)\n--\n\nTransform explicit findings without scanning implicitly."},
    {"scan_and_transform", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&scan_and_transform)),
     METH_VARARGS | METH_KEYWORDS,
     "scan_and_transform(text, config)\n--\n\nScan text and transform the detected findings."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_transform_functions(PyObject* module) { return PyModule_AddFunctions(module, TRANSFORM_FUNCTIONS); }

}  // namespace quilbay::py
