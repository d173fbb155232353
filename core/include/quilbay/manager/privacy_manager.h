// The privacy manager: the one component that talks to providers. Each request plans its work on
// the text or document, fetches exactly what the plan needs (each distinct key once, one after
// the other in selector order, then all tokens in one batch), and hands everything to the pure
// rewrite. Requests run as coroutines on the shared task runtime (runtime.h): waiting for a
// provider suspends the request and blocks no thread, and an answer resumes it on the runtime,
// whatever thread the provider answered on.
//
// The interface is callback-shaped so that callers need no coroutine library: a method starts the
// request and returns at once; `done` is called exactly once, on a runtime thread, with the
// result or the first error, unless the request was cancelled first, in which case it is never
// called. Keys fetched for a request are wiped when the request ends, on every path.
#ifndef QUILBAY_MANAGER_PRIVACY_MANAGER_H_
#define QUILBAY_MANAGER_PRIVACY_MANAGER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quilbay/config/json_fields.h"
#include "quilbay/errors/privacy_error.h"
#include "quilbay/findings/finding.h"
#include "quilbay/manager/providers.h"
#include "quilbay/structured/structured_scan.h"
#include "quilbay/structured/structured_transform.h"
#include "quilbay/tokens/restore.h"
#include "quilbay/transform/engine.h"
#include "quilbay/transform/scan_and_transform.h"
#include "quilbay/transform/transformation_config.h"

namespace quilbay {

// The cancellation signal of one request, shared by the request and whoever may cancel it. The
// request checks it whenever it resumes after waiting; a cancel while it waits for a provider
// resumes it at once, without waiting for the provider's answer (which is then ignored).
class RequestCancellation {
 public:
  // Idempotent and thread-safe.
  void cancel();
  [[nodiscard]] bool cancelled() const;

  // For the request: `on_cancel` runs (once, on the cancelling thread) when cancel() is called
  // while armed. False, and nothing armed, when the request is already cancelled.
  [[nodiscard]] bool arm(std::move_only_function<void()> on_cancel);
  void disarm();

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::move_only_function<void()> on_cancel_;
};

template <typename T>
using RequestCompletion = std::move_only_function<void(Result<T>)>;

// Holds the two optional providers and nothing else; immutable and shared by all its requests.
// Each request keeps its own references to the providers, so releasing the manager does not stop
// requests in flight. Every method owns its inputs from the call on.
class PrivacyManager {
 public:
  PrivacyManager(std::shared_ptr<KeyProvider> key_provider, std::shared_ptr<TokenProvider> token_provider);

  // select_findings; each key selector resolved in turn (key_provider_required at the selector's
  // path without a key provider); the tokenization items for `scope` (token_provider_required
  // without a scope or, when there are items, without a token provider, at the strategy path of
  // the first tokenized finding); one tokenize_batch; then transform_with_provider_results.
  void transform_with_context(std::string text, std::vector<Finding> findings, TransformationConfig config,
                              std::optional<std::string> scope, std::shared_ptr<RequestCancellation> cancellation,
                              RequestCompletion<TransformResult> done) const;

  // Scans with config.scan, then transform_with_context over the scan's findings; errors of the
  // transformation get the prefix "/transform" when their path is one into the configuration.
  void scan_and_transform(std::string text, ScanAndTransformConfig config, std::optional<std::string> scope,
                          std::shared_ptr<RequestCancellation> cancellation,
                          RequestCompletion<TransformResult> done) const;

  // required_restore_items; no item: the text unchanged, no provider needed; items without a
  // token provider: token_provider_required at "/restore"; else one restore_batch, then
  // restore_with_results.
  void restore(std::string text, std::string scope, std::shared_ptr<RequestCancellation> cancellation,
               RequestCompletion<RestoreResult> done) const;

  // selected_leaves; leaf_token_items (before any key, so a missing scope or an existing literal
  // is reported first); each key selector in turn; with items, token_provider_required at
  // "/context/scope" without a token provider, else one tokenize_batch for the whole document;
  // then the rewrite of the selected leaves.
  void transform_structured(Json document, std::vector<structured::StructuredFinding> findings,
                            TransformationConfig config, std::optional<std::string> scope,
                            std::shared_ptr<RequestCancellation> cancellation,
                            RequestCompletion<structured::StructuredTransformResult> done) const;

  // The structured scan with config.scan (its document error unchanged), then transform_structured
  // over its findings; errors of that step get the prefix "/transform" when their path is one into
  // the configuration. A path into the request context ("/context/...") is not prefixed: it
  // points at the caller's context, not at anything under "transform".
  void scan_and_transform_structured(Json document, structured::StructuredScanAndTransformConfig config,
                                     std::optional<std::string> scope,
                                     std::shared_ptr<RequestCancellation> cancellation,
                                     RequestCompletion<structured::StructuredTransformResult> done) const;

  // The document counterpart of restore: an empty result list is applied without a provider when
  // the document holds no literal.
  void restore_structured(Json document, std::string scope, std::shared_ptr<RequestCancellation> cancellation,
                          RequestCompletion<structured::StructuredRestoreResult> done) const;

 private:
  std::shared_ptr<KeyProvider> key_provider_;
  std::shared_ptr<TokenProvider> token_provider_;
};

// The message of the internal error that completes a request whose work failed unexpectedly (an
// exception out of the core, memory exhaustion).
inline constexpr std::string_view REQUEST_FAULT_MESSAGE = "privacy manager request failed unexpectedly";

}  // namespace quilbay

#endif  // QUILBAY_MANAGER_PRIVACY_MANAGER_H_
