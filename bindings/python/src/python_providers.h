// The core's key and token provider interfaces implemented by the caller's Python objects. A
// method is called on a runtime worker with the lock held; the awaitable it returns is awaited on
// the caller's loop through the request's bridge, and its outcome is read there and handed back
// to the request. A provider's exceptions never travel further than their `code` attribute.
#ifndef QUILBAY_BINDINGS_PYTHON_PROVIDERS_H_
#define QUILBAY_BINDINGS_PYTHON_PROVIDERS_H_

#include <Python.h>

#include <memory>

#include "async_bridge.h"
#include "py_ref.h"
#include "quilbay/manager/providers.h"

namespace quilbay::py {

// One request's view of the caller's key provider object; holds its own reference to it.
class PythonKeyProvider final : public KeyProvider {
 public:
  PythonKeyProvider(PyObject* provider, std::shared_ptr<RequestBridge> bridge);
  ~PythonKeyProvider() override;
  void resolve_key(KeySelector selector, KeyCompletion done) override;

 private:
  PyRef provider_;
  std::shared_ptr<RequestBridge> bridge_;
};

// One request's view of the caller's token provider object.
class PythonTokenProvider final : public TokenProvider {
 public:
  PythonTokenProvider(PyObject* provider, std::shared_ptr<RequestBridge> bridge);
  ~PythonTokenProvider() override;
  void tokenize_batch(std::string scope, std::vector<TokenizeItem> items, TokenizeCompletion done) override;
  void restore_batch(std::string scope, std::vector<RestoreItem> items, RestoreCompletion done) override;

 private:
  PyRef provider_;
  std::shared_ptr<RequestBridge> bridge_;
};

// The kinds of a provider exception, read from its `code` attribute: an exact str naming a kind
// of that provider, or the generic kind. Lock held.
[[nodiscard]] KeyProviderError provider_error_kind(PyObject* exception);
[[nodiscard]] TokenProviderError token_provider_error_kind(PyObject* exception);

}  // namespace quilbay::py

#endif  // QUILBAY_BINDINGS_PYTHON_PROVIDERS_H_
