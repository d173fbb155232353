// PrivacyManager: a final, immutable class holding the caller's key provider and token provider.
// Each method binds and converts its arguments and parses its configuration and context on the
// calling thread, raising at once; then it starts one request of the core manager on the shared
// runtime, with providers adapted for that request, and returns a future of the running loop.
#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "async_bridge.h"
#include "call.h"
#include "config_cache.h"
#include "convert.h"
#include "documents.h"
#include "errors.h"
#include "gil.h"
#include "module.h"
#include "py_ref.h"
#include "python_providers.h"
#include "quilbay/manager/privacy_manager.h"
#include "quilbay/transform/privacy_context.h"
#include "quilbay/transform/scan_and_transform.h"
#include "quilbay/transform/transformation_config.h"
#include "record_object.h"
#include "restore_records.h"
#include "structured_records.h"
#include "transform_records.h"

namespace quilbay::py {
namespace {

// Each method runs in two halves. The first, under synchronous_part, turns the arguments into C++
// values in a fixed order and returns null at the first one refused, before any request exists.
// The second, start_request, creates a RequestBridge, wraps the stored providers in adapters tied
// to that bridge, and hands the core a completion callback that delivers the result through the
// bridge. The object itself holds only two owned references, set in manager_new and released by
// manager_clear; requests read them and store nothing back.
struct ManagerObject {
  PyObject_HEAD
  PyObject* key_provider;    // null when absent
  PyObject* token_provider;  // null when absent
};

ManagerObject* manager_of(PyObject* self) { return as<ManagerObject>(self); }

// ---- construction ----

// True iff `object` has a callable attribute `name`; false with the error cleared otherwise.
bool has_callable(PyObject* object, const char* name, bool& found) {
  // Any exception raised by the lookup counts as not found. `found` separates the two failures:
  // for resolve_key = 5 it is true while the result is false, and for a provider without the
  // attribute both are false.
  PyRef attribute = PyRef::steal(PyObject_GetAttrString(object, name));
  found = static_cast<bool>(attribute);
  if (!attribute) PyErr_Clear();
  return attribute && PyCallable_Check(attribute.get());
}

// Checks both providers before allocating, so a refusal leaves nothing to free. The provider
// methods are looked up but not called here, and their signatures are not examined.
PyObject* manager_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* KEYWORDS[] = {"provider", "token_provider", nullptr};
  PyObject* provider = Py_None;
  PyObject* token_provider = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:PrivacyManager", const_cast<char**>(KEYWORDS), &provider,
                                   &token_provider))
    return nullptr;
  bool found = false;
  if (provider != Py_None && !has_callable(provider, "resolve_key", found)) {
    PyErr_SetString(PyExc_TypeError, found ? "provider resolve_key attribute must be callable"
                                           : "key provider must define resolve_key(key_ref, key_version)");
    return nullptr;
  }
  if (token_provider != Py_None &&
      (!has_callable(token_provider, "tokenize_batch", found) || !has_callable(token_provider, "restore_batch", found))) {
    PyErr_SetString(PyExc_TypeError, "token provider must define tokenize_batch and restore_batch");
    return nullptr;
  }
  PyObject* self = allocate_instance(reinterpret_cast<PyObject*>(type));
  if (!self) return nullptr;
  // None is stored as null, so the rest of the code tests one pointer for absence. Py_NewRef makes
  // each reference the object's own, because the arguments are only borrowed for the call.
  manager_of(self)->key_provider = provider == Py_None ? nullptr : Py_NewRef(provider);
  manager_of(self)->token_provider = token_provider == Py_None ? nullptr : Py_NewRef(token_provider);
  return self;
}

int manager_traverse(PyObject* self, visitproc visit, void* arg) {
  // An instance of a heap type owns a reference to its type, so the collector has to be shown that
  // one too. Py_VISIT skips null fields.
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(manager_of(self)->key_provider);
  Py_VISIT(manager_of(self)->token_provider);
  return 0;
}

int manager_clear(PyObject* self) {
  // Py_CLEAR nulls the field before dropping the reference, so code run by a provider's
  // destruction finds no dangling pointer here. A second run does nothing, which matters because
  // manager_dealloc calls this even after the collector has.
  Py_CLEAR(manager_of(self)->key_provider);
  Py_CLEAR(manager_of(self)->token_provider);
  return 0;
}

void manager_dealloc(PyObject* self) {
  // Untracking comes first: dropping a provider can run Python code and start a collection, which
  // must not traverse an object that is being taken apart.
  PyObject_GC_UnTrack(self);
  manager_clear(self);
  free_instance(self);
}

// ---- requests ----

// The parsed request context of an optional `context` argument; `convert` turns the Python value
// into JSON (raising its own error). Nothing, without error, for an absent context.
template <typename Convert>
bool request_scope(PyObject* context, Convert&& convert, std::optional<std::string>& scope) {
  // True with `scope` left empty means no context was given; false means an exception is set.
  // Callers must test the return value, as `scope` is empty in both cases.
  if (context == nullptr || context == Py_None) return true;
  auto parsed = required_config(context, std::forward<Convert>(convert), &parse_privacy_context);
  if (!parsed) return false;
  scope = std::move(*parsed);
  return true;
}

// Starts a request of the core manager, with adapters around this manager's providers that
// belong to the request alone, and returns the caller's future. `start(manager, cancellation,
// done)` calls the core method; `make` turns its value into the result record.
template <typename T, typename Start, typename Make>
PyObject* start_request(PyObject* self, Start&& start, Make make) {
  // Comes before any other step, since it registers the exit step that waits for workers and stops
  // the runtime. Once that step has begun, this raises RuntimeError and no request starts.
  if (!prepare_runtime()) return nullptr;
  // Ownership is shared: the completion callback below holds a copy, so the bridge outlives this
  // function until that callback is gone.
  std::shared_ptr<RequestBridge> bridge = RequestBridge::start();
  if (!bridge) return nullptr;
  const ManagerObject* holder = manager_of(self);
  std::shared_ptr<KeyProvider> keys;
  std::shared_ptr<TokenProvider> tokens;
  // An absent provider stays an empty shared_ptr and is passed to the core manager in that form.
  // Both adapters share the bridge of this request, so concurrent requests on one manager do not
  // share adapters.
  if (holder->key_provider) keys = std::make_shared<PythonKeyProvider>(holder->key_provider, bridge);
  if (holder->token_provider) tokens = std::make_shared<PythonTokenProvider>(holder->token_provider, bridge);
  PyRef future = PyRef::steal(bridge->future());
  // The work starts now, not when the future is awaited.
  start(PrivacyManager(std::move(keys), std::move(tokens)), bridge->cancellation(),
        [bridge, make = std::move(make)](Result<T> result) mutable { bridge->deliver(std::move(result), make); });
  return future.release();
}

// A C++ exception out of the synchronous part (memory exhaustion, mostly) must not unwind into
// the interpreter.
template <typename Body>
PyObject* synchronous_part(Body&& body) {
  auto started = guarded(REQUEST_FAULT_MESSAGE.data(), std::forward<Body>(body));
  // Null arises in two ways: the body returned it after refusing an argument, or a C++ exception
  // ended the body and left `started` empty.
  return started ? *started : nullptr;
}

PyObject* new_result(TransformResult&& result) { return new_transform_result(std::move(result)); }
PyObject* new_restored(RestoreResult&& result) { return new_restore_result(std::move(result)); }

// The empty path is the root of the argument, so a JSON Pointer to config["a"][0] reads "/a/0".
std::optional<Json> text_options(PyObject* value) { return py_to_json(value, ""); }

// Arguments are settled in the order text, findings, config, context, and the first one refused
// decides the exception: with both findings and config wrong, the caller hears about the findings.
PyObject* manager_transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject *text_object = nullptr, *findings_object = nullptr, *config_object = nullptr, *context_object = Py_None;
  if (!bind_arguments(args, nargs, kwnames, "OOO|O:transform", {"text", "findings", "config", "context"}, text_object,
                      findings_object, config_object, context_object))
    return nullptr;
  return synchronous_part([&]() -> PyObject* {
    const auto text = str_argument(text_object, "transform", "text");
    if (!text) return nullptr;
    auto findings = findings_argument(findings_object, "transform");
    if (!findings) return nullptr;
    // The parsed configuration comes through a cache, which is why the request below is given a
    // copy of it, while `findings` and `scope` belong to this call and are moved.
    const auto config = cached_config(transformation_configs(), config_object, [&] {
      return required_config(config_object, &text_options, &parse_transformation_config);
    });
    if (!config) return nullptr;
    std::optional<std::string> scope;
    if (!request_scope(context_object, &text_options, scope)) return nullptr;
    // start_request calls the lambda before it returns, so the lambda may capture locals by
    // reference. The core's work can outlast this call, hence the std::string copy of the text.
    return start_request<TransformResult>(
        self,
        [&](PrivacyManager manager, auto cancellation, auto done) {
          manager.transform_with_context(std::string(*text), std::move(*findings), TransformationConfig(*config),
                                         std::move(scope), std::move(cancellation), std::move(done));
        },
        &new_result);
  });
}

PyObject* manager_scan_and_transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject *text_object = nullptr, *config_object = nullptr, *context_object = Py_None;
  if (!bind_arguments(args, nargs, kwnames, "OO|O:scan_and_transform", {"text", "config", "context"}, text_object,
                      config_object, context_object))
    return nullptr;
  return synchronous_part([&]() -> PyObject* {
    const auto text = str_argument(text_object, "scan_and_transform", "text");
    if (!text) return nullptr;
    // Uses its own cache, because this parser yields a different type from the one
    // manager_transform uses.
    const auto config = cached_config(scan_and_transform_configs(), config_object, [&] {
      return required_config(config_object, &text_options, &parse_scan_and_transform_config);
    });
    if (!config) return nullptr;
    std::optional<std::string> scope;
    if (!request_scope(context_object, &text_options, scope)) return nullptr;
    return start_request<TransformResult>(
        self,
        [&](PrivacyManager manager, auto cancellation, auto done) {
          manager.scan_and_transform(std::string(*text), ScanAndTransformConfig(*config), std::move(scope),
                                     std::move(cancellation), std::move(done));
        },
        &new_result);
  });
}

PyObject* manager_restore(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject *text_object = nullptr, *context_object = nullptr;
  if (!bind_arguments(args, nargs, kwnames, "OO:restore", {"text", "context"}, text_object, context_object))
    return nullptr;
  return synchronous_part([&]() -> PyObject* {
    const auto text = str_argument(text_object, "restore", "text");
    if (!text) return nullptr;
    // Required: None converts to JSON null, which the context parser refuses.
    auto scope = required_config(context_object, &text_options, &parse_privacy_context);
    if (!scope) return nullptr;
    return start_request<RestoreResult>(
        self,
        [&](PrivacyManager manager, auto cancellation, auto done) {
          manager.restore(std::string(*text), std::move(*scope), std::move(cancellation), std::move(done));
        },
        &new_restored);
  });
}

PyObject* manager_transform_structured(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject *data_object = nullptr, *findings_object = nullptr, *config_object = nullptr, *context_object = Py_None;
  if (!bind_arguments(args, nargs, kwnames, "OOO|O:transform_structured", {"data", "findings", "config", "context"},
                      data_object, findings_object, config_object, context_object))
    return nullptr;
  return synchronous_part([&]() -> PyObject* {
    // As the synchronous function does: findings, then the document, then the configuration.
    auto findings = structured_findings_argument(findings_object, "transform_structured");
    if (!findings) return nullptr;
    // The whole document is converted before the request starts, so later changes to the caller's
    // tree do not reach the request.
    auto document = structured_data(data_object);
    if (!document) return nullptr;
    // Parsed on every call, without a cache, so this configuration belongs to the call and is
    // moved into the request below. structured_options replaces every conversion failure with one
    // fixed error at the empty path.
    auto config = required_config(config_object, &structured_options, &parse_transformation_config);
    if (!config) return nullptr;
    std::optional<std::string> scope;
    if (!request_scope(context_object, &structured_options, scope)) return nullptr;
    return start_request<structured::StructuredTransformResult>(
        self,
        [&](PrivacyManager manager, auto cancellation, auto done) {
          manager.transform_structured(std::move(*document), std::move(*findings), std::move(*config),
                                       std::move(scope), std::move(cancellation), std::move(done));
        },
        &structured_transform_result);
  });
}

PyObject* manager_scan_and_transform_structured(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames) {
  PyObject *data_object = nullptr, *config_object = nullptr, *context_object = Py_None;
  if (!bind_arguments(args, nargs, kwnames, "OO|O:scan_and_transform_structured", {"data", "config", "context"},
                      data_object, config_object, context_object))
    return nullptr;
  return synchronous_part([&]() -> PyObject* {
    auto document = structured_data(data_object);
    if (!document) return nullptr;
    auto config =
        required_config(config_object, &structured_options, &structured::parse_structured_scan_and_transform_config);
    if (!config) return nullptr;
    std::optional<std::string> scope;
    if (!request_scope(context_object, &structured_options, scope)) return nullptr;
    return start_request<structured::StructuredTransformResult>(
        self,
        [&](PrivacyManager manager, auto cancellation, auto done) {
          manager.scan_and_transform_structured(std::move(*document), std::move(*config), std::move(scope),
                                                std::move(cancellation), std::move(done));
        },
        &structured_transform_result);
  });
}

PyObject* manager_restore_structured(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject *data_object = nullptr, *context_object = nullptr;
  if (!bind_arguments(args, nargs, kwnames, "OO:restore_structured", {"data", "context"}, data_object, context_object))
    return nullptr;
  return synchronous_part([&]() -> PyObject* {
    // The document is converted before the context, so when both are wrong the document's error is
    // the one raised.
    auto document = structured_data(data_object);
    if (!document) return nullptr;
    // Required: None fails the conversion with the options error.
    auto scope = required_config(context_object, &structured_options, &parse_privacy_context);
    if (!scope) return nullptr;
    return start_request<structured::StructuredRestoreResult>(
        self,
        [&](PrivacyManager manager, auto cancellation, auto done) {
          manager.restore_structured(std::move(*document), std::move(*scope), std::move(cancellation), std::move(done));
        },
        &structured_restore_result);
  });
}

// Python shows the parameter list after `$self` as the signature, but the names passed to
// bind_arguments are what the method accepts, so a renamed parameter has to change in both. The
// type's method descriptors point into this table, so it must live as long as the type.
PyMethodDef MANAGER_METHODS[] = {
    {"transform", fastcall_function<&manager_transform>(), METH_FASTCALL | METH_KEYWORDS,
     "transform($self, text, findings, config, context=None)\n--\n\n"},
    {"scan_and_transform", fastcall_function<&manager_scan_and_transform>(), METH_FASTCALL | METH_KEYWORDS,
     "scan_and_transform($self, text, config, context=None)\n--\n\n"},
    {"restore", fastcall_function<&manager_restore>(), METH_FASTCALL | METH_KEYWORDS,
     "restore($self, text, context)\n--\n\n"},
    {"transform_structured", fastcall_function<&manager_transform_structured>(), METH_FASTCALL | METH_KEYWORDS,
     "transform_structured($self, data, findings, config, context=None)\n--\n\n"},
    {"scan_and_transform_structured", fastcall_function<&manager_scan_and_transform_structured>(),
     METH_FASTCALL | METH_KEYWORDS, "scan_and_transform_structured($self, data, config, context=None)\n--\n\n"},
    {"restore_structured", fastcall_function<&manager_restore_structured>(), METH_FASTCALL | METH_KEYWORDS,
     "restore_structured($self, data, context)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// There is no Py_tp_init slot: all set-up happens in manager_new, and a later __init__ call cannot
// replace the providers.
PyType_Slot MANAGER_SLOTS[] = {
    {Py_tp_doc, const_cast<char*>("PrivacyManager(provider=None, token_provider=None)\n--\n\n"
                                  "Provider-backed asynchronous privacy manager.")},
    {Py_tp_new, reinterpret_cast<void*>(&manager_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&manager_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(&manager_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&manager_clear)},
    {Py_tp_methods, MANAGER_METHODS},
    {0, nullptr},
};

// Leaving out Py_TPFLAGS_BASETYPE is what forbids subclasses, and Py_TPFLAGS_IMMUTABLETYPE forbids
// setting attributes on the type. Py_TPFLAGS_HAVE_GC obliges the type to supply a traverse slot
// and its dealloc to untrack.
PyType_Spec MANAGER_SPEC = {
    .name = "builtins.PrivacyManager",
    .basicsize = sizeof(ManagerObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_HAVE_GC,
    .slots = MANAGER_SLOTS,
};

}  // namespace

PyObject* privacy_manager_type() {
  // Starts null and lasts for the process, giving type_from a place to keep the type between
  // calls.
  static PyObject* type = nullptr;
  return type_from(type, MANAGER_SPEC);
}

}  // namespace quilbay::py
