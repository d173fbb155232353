// The synchronous structured functions: discover_fields, scan_structured, transform_structured
// and scan_and_transform_structured. Each binds its arguments, converts the document and the
// configuration, calls the core and converts the result or the error back.
#include <Python.h>

#include <exception>
#include <optional>
#include <utility>

#include "convert.h"
#include "errors.h"
#include "module.h"
#include "py_ref.h"
#include "quilbay/structured/field_mapping.h"
#include "quilbay/structured/structured_scan.h"
#include "quilbay/structured/structured_transform.h"
#include "quilbay/transform/transformation_config.h"
#include "structured_records.h"

namespace quilbay::py {
namespace {

// Runs one core operation. A broken engine invariant (a detector breaking its contract) or
// memory exhaustion must not take the interpreter down: it becomes QuilBayInternalError.
template <typename Fn>
auto guarded(Fn&& fn) -> std::optional<decltype(fn())> {
  try {
    return fn();
  } catch (...) {
  }
  raise(internal_error("structured operation failed unexpectedly"));
  return std::nullopt;
}

// The configuration of transform_structured and scan_and_transform_structured: required, and
// converted like a document so that None, tuples and the like are refused with the options error.
template <typename Parse>
auto required_config(PyObject* config, Parse&& parse) -> std::optional<typename decltype(parse(Json()))::value_type> {
  const auto value = structured_options(config);
  if (!value) return std::nullopt;
  auto parsed = parse(*value);
  if (!parsed) {
    raise(parsed.error());
    return std::nullopt;
  }
  return std::move(*parsed);
}

// Runs the core operation under the guard, then converts its value or raises its error.
template <typename Fn, typename Convert>
PyObject* finish(Fn&& operation, Convert&& convert) {
  auto result = guarded(std::forward<Fn>(operation));
  if (!result) return nullptr;
  if (!*result) return raise(result->error());
  return convert(std::move(**result));
}

// discover_fields and scan_structured: a document and an optional structured scan configuration.
// `format` names the function for argument errors.
template <typename Fn, typename Convert>
PyObject* document_and_scan_config(PyObject* args, PyObject* kwargs, const char* format, Fn&& operation,
                                   Convert&& convert) {
  static const char* KEYWORDS[] = {"data", "config", nullptr};
  PyObject* data_object = nullptr;
  PyObject* config_object = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(KEYWORDS), &data_object, &config_object))
    return nullptr;
  const auto document = structured_leaves(data_object);
  if (!document) return nullptr;
  const auto config = structured_config(config_object);
  if (!config) return nullptr;
  return finish([&] { return operation(document->leaves, *config); }, std::forward<Convert>(convert));
}

PyObject* discover_fields(PyObject*, PyObject* args, PyObject* kwargs) {
  return document_and_scan_config(
      args, kwargs, "O|O:discover_fields",
      [](const auto& leaves, const auto& config) {
        return Result<std::vector<structured::FieldMapping>>(structured::discover_fields(leaves, config));
      },
      &field_mappings_to_list);
}

PyObject* scan_structured(PyObject*, PyObject* args, PyObject* kwargs) {
  return document_and_scan_config(
      args, kwargs, "O|O:scan_structured",
      [](const auto& leaves, const auto& config) {
        return Result<structured::StructuredScanResult>(structured::scan_structured(leaves, config));
      },
      &new_structured_scan_result);
}

PyObject* transform_structured(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* KEYWORDS[] = {"data", "findings", "config", nullptr};
  PyObject* data_object = nullptr;
  PyObject* findings_object = nullptr;
  PyObject* config_object = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:transform_structured", const_cast<char**>(KEYWORDS),
                                   &data_object, &findings_object, &config_object))
    return nullptr;
  // Copied in the caller's order, so finding indexes in errors count positions in `findings`.
  const auto findings = structured_findings_argument(findings_object, "transform_structured");
  if (!findings) return nullptr;
  const auto document = structured_data(data_object);
  if (!document) return nullptr;
  const auto config = required_config(config_object, [](const Json& v) { return parse_transformation_config(v); });
  if (!config) return nullptr;
  return finish([&] { return structured::transform_structured(*document, *findings, *config); }, &structured_transform_result);
}

PyObject* scan_and_transform_structured(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* KEYWORDS[] = {"data", "config", nullptr};
  PyObject* data_object = nullptr;
  PyObject* config_object = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:scan_and_transform_structured", const_cast<char**>(KEYWORDS),
                                   &data_object, &config_object))
    return nullptr;
  const auto document = structured_data(data_object);
  if (!document) return nullptr;
  const auto config =
      required_config(config_object, [](const Json& v) { return structured::parse_structured_scan_and_transform_config(v); });
  if (!config) return nullptr;
  return finish([&] { return structured::scan_and_transform_structured(*document, *config); }, &structured_transform_result);
}

template <auto Fn>
PyCFunction keywords(void) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Fn));
}

PyMethodDef STRUCTURED_FUNCTIONS[] = {
    {"transform_structured", keywords<&transform_structured>(), METH_VARARGS | METH_KEYWORDS,
     "transform_structured(data, findings, config)\n--\n\n"},
    {"scan_and_transform_structured", keywords<&scan_and_transform_structured>(), METH_VARARGS | METH_KEYWORDS,
     "scan_and_transform_structured(data, config)\n--\n\n"},
    {"discover_fields", keywords<&discover_fields>(), METH_VARARGS | METH_KEYWORDS,
     "discover_fields(data, config=None)\n--\n\n"},
    {"scan_structured", keywords<&scan_structured>(), METH_VARARGS | METH_KEYWORDS,
     "scan_structured(data, config=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_structured_functions(PyObject* module) { return PyModule_AddFunctions(module, STRUCTURED_FUNCTIONS); }

}  // namespace quilbay::py
