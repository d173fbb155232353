// The provider-free text transformations: transform and scan_and_transform. Each binds its
// arguments, converts them, parses the configuration (its errors come before any finding's, and
// a configuration seen before is not parsed again), calls the core and converts the result or the
// error back.
#include <Python.h>

#include "call.h"
#include "config_cache.h"
#include "convert.h"
#include "documents.h"
#include "module.h"
#include "quilbay/transform/engine.h"
#include "quilbay/transform/scan_and_transform.h"
#include "quilbay/transform/transformation_config.h"
#include "transform_records.h"

namespace quilbay::py {
namespace {

constexpr const char* FAILURE = "transformation failed unexpectedly";

// The configuration `config_object` parses to by `parse`, remembered in `cache`. The parser runs
// under the guard like the operation, so a broken invariant in it is caught the same way.
template <typename Config, typename Parse>
std::shared_ptr<const Config> transformation_config(ConfigCache<Config>& cache, PyObject* config_object, Parse&& parse) {
  return cached_config(cache, config_object, [&]() -> std::optional<Config> {
    const auto doc = py_to_json(config_object, "");
    if (!doc) return std::nullopt;
    auto parsed = guarded(FAILURE, [&] { return parse(*doc); });
    if (!parsed) return std::nullopt;
    if (!*parsed) {
      raise(parsed->error());
      return std::nullopt;
    }
    return std::move(**parsed);
  });
}

PyObject* transform(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* text_object = nullptr;
  PyObject* findings_object = nullptr;
  PyObject* config_object = nullptr;
  if (!bind_arguments(args, nargs, kwnames, "OOO:transform", {"text", "findings", "config"}, text_object,
                      findings_object, config_object))
    return nullptr;
  const auto text = str_argument(text_object, "transform", "text");
  if (!text) return nullptr;
  const auto findings = findings_argument(findings_object, "transform");
  if (!findings) return nullptr;
  const auto config = transformation_config(transformation_configs(), config_object, &parse_transformation_config);
  if (!config) return nullptr;
  return finish(FAILURE, [&] { return quilbay::transform(*text, *findings, *config); }, &new_transform_result);
}

PyObject* scan_and_transform(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* text_object = nullptr;
  PyObject* config_object = nullptr;
  if (!bind_arguments(args, nargs, kwnames, "OO:scan_and_transform", {"text", "config"}, text_object, config_object))
    return nullptr;
  const auto text = str_argument(text_object, "scan_and_transform", "text");
  if (!text) return nullptr;
  const auto config = transformation_config(scan_and_transform_configs(), config_object, &parse_scan_and_transform_config);
  if (!config) return nullptr;
  return finish(FAILURE, [&] { return quilbay::scan_and_transform(*text, *config); }, &new_transform_result);
}

PyMethodDef TRANSFORM_FUNCTIONS[] = {
    {"transform", fastcall_function<&transform>(), METH_FASTCALL | METH_KEYWORDS,
     "transform(text, findings, config)\n--\n\nTransform explicit findings without scanning implicitly."},
    {"scan_and_transform", fastcall_function<&scan_and_transform>(), METH_FASTCALL | METH_KEYWORDS,
     "scan_and_transform(text, config)\n--\n\nScan text and transform the detected findings."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_transform_functions(PyObject* module) { return PyModule_AddFunctions(module, TRANSFORM_FUNCTIONS); }

}  // namespace quilbay::py
