// The synchronous text functions: scan and capabilities. Each binds its arguments, converts
// them, calls the core and converts the result or the error back.
#include <Python.h>

#include <exception>

#include "convert.h"
#include "errors.h"
#include "module.h"
#include "py_ref.h"
#include "quilbay/config/scan_config.h"
#include "quilbay/scan/capabilities.h"
#include "quilbay/scan/scan.h"

namespace quilbay::py {
namespace {

PyObject* scan(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* KEYWORDS[] = {"text", "config", nullptr};
  PyObject* text_object = nullptr;
  PyObject* config_object = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:scan", const_cast<char**>(KEYWORDS), &text_object,
                                   &config_object))
    return nullptr;
  const auto text = text_argument(text_object, "scan", "text");
  if (!text) return nullptr;

  ScanConfig config;
  if (config_object != Py_None) {
    const auto doc = py_to_json(config_object, "");
    if (!doc) return nullptr;
    auto parsed = parse_scan_config(*doc);
    if (!parsed) return raise(parsed.error());
    config = std::move(*parsed);
  }

  // A broken invariant in a detector, or memory exhaustion, must not take the interpreter down.
  try {
    return findings_to_list(scan_with_config(*text, config));
  } catch (const std::exception&) {
  } catch (...) {
  }
  return raise(internal_error("scan failed unexpectedly"));
}

PyObject* capabilities(PyObject*, PyObject*) {
  std::string document;
  try {
    document = capabilities_json();
  } catch (...) {
    return raise(internal_error("failed to serialize Core capabilities"));
  }
  PyRef json = PyRef::steal(PyImport_ImportModule("json"));
  if (!json) return nullptr;
  PyRef text = PyRef::steal(to_str(document));
  if (!text) return nullptr;
  return PyObject_CallMethod(json.get(), "loads", "O", text.get());
}

PyMethodDef TEXT_FUNCTIONS[] = {
    {"capabilities", &capabilities, METH_NOARGS,
     "capabilities()\n--\n\nReturn an independent, JSON-compatible snapshot of the Core capability contract."},
    {"scan", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&scan)), METH_VARARGS | METH_KEYWORDS,
     "scan(text, config=None)\n--\n\nScan text for supported PII findings."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_text_functions(PyObject* module) {
  if (PyModule_AddFunctions(module, TEXT_FUNCTIONS) < 0) return -1;
  return add_transform_functions(module);
}

}  // namespace quilbay::py
