// The synchronous text functions: scan and capabilities. Each binds its arguments, converts
// them, calls the core and converts the result or the error back.
#include <Python.h>

#include <optional>

#include "call.h"
#include "config_cache.h"
#include "convert.h"
#include "documents.h"
#include "module.h"
#include "quilbay/config/scan_config.h"
#include "quilbay/scan/capabilities.h"
#include "quilbay/scan/scan.h"

namespace quilbay::py {
namespace {

// Both functions end in a `finish` call, which is given a message for unexpected failures, a step
// that yields the core value and a step that turns it into a Python object. scan checks the text
// before it looks at the configuration, so a call with both wrong reports the text. capabilities
// has the core write JSON text and reads it back, so the result is built anew on each call.
PyObject* scan(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* text_object = nullptr;
  PyObject* config_object = Py_None;
  if (!bind_arguments(args, nargs, kwnames, "O|O:scan", {"text", "config"}, text_object, config_object)) return nullptr;
  const auto text = str_argument(text_object, "scan", "text");
  if (!text) return nullptr;
  constexpr const char* FAILURE = "scan failed unexpectedly";
  const auto records = [&](Candidates&& candidates) { return findings_to_list(*text, candidates, FAILURE); };
  if (config_object == Py_None)
    return finish(FAILURE, [&] { return scan_candidates(*text, ScanConfig{}); }, records);
  // None never reaches the cache: it takes the default ScanConfig above. For other values the
  // conversion and parse sit in a lambda, so cached_config decides whether they run.
  const auto config = cached_config(scan_configs(), config_object, [&] {
    return required_config(config_object, [](PyObject* value) { return py_to_json(value, ""); }, &parse_scan_config);
  });
  if (!config) return nullptr;
  return finish(FAILURE, [&] { return scan_candidates(*text, *config); }, records);
}

PyObject* capabilities(PyObject*, PyObject*) {
  return finish("failed to serialize Core capabilities", &capabilities_json, &load_json_text);
}

PyMethodDef TEXT_FUNCTIONS[] = {
    {"capabilities", &capabilities, METH_NOARGS,
     "capabilities()\n--\n\nReturn an independent, JSON-compatible snapshot of the Core capability contract."},
    {"scan", fastcall_function<&scan>(), METH_FASTCALL | METH_KEYWORDS,
     "scan(text, config=None)\n--\n\nScan text for supported PII findings."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_text_functions(PyObject* module) {
  // Stops at the first failure, with -1 and the exception left set.
  if (PyModule_AddFunctions(module, TEXT_FUNCTIONS) < 0) return -1;
  return add_transform_functions(module);
}

}  // namespace quilbay::py
