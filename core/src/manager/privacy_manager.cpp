// Privacy manager requests as coroutines on the shared runtime. Each request reads like its plan:
// the pure steps run in line, and each provider call is one awaited step that suspends the
// request until the provider's completion (or a cancellation) resumes it on the runtime.
#include "quilbay/manager/privacy_manager.h"

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <utility>

#include "manager/runtime_pool.h"
#include "quilbay/manager/provider_results.h"
#include "quilbay/scan/scan.h"
#include "quilbay/transform/plan.h"

namespace quilbay {

void RequestCancellation::cancel() {
  std::move_only_function<void()> on_cancel;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    on_cancel = std::move(on_cancel_);
  }
  if (on_cancel) on_cancel();
}

bool RequestCancellation::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool RequestCancellation::arm(std::move_only_function<void()> on_cancel) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  on_cancel_ = std::move(on_cancel);
  return true;
}

void RequestCancellation::disarm() {
  std::move_only_function<void()> dropped;
  std::lock_guard lock(mutex_);
  dropped = std::move(on_cancel_);
}

namespace {

template <typename T>
using Step = asio::awaitable<Result<T>>;

// Thrown where a cancelled request resumes; caught once, at the top of the request, which then
// delivers nothing. Unwinding drops everything the request holds, wiping its keys.
struct RequestCancelled {};

// The one resumption of a request waiting for a provider: whichever comes first of the
// provider's answer and a cancellation posts the request's continuation to the runtime; the
// other finds it gone. Holds no Python and no lock while the continuation runs.
template <typename Answer, typename Handler>
class Waiter {
 public:
  explicit Waiter(Handler handler) : handler_(std::move(handler)) {}

  void fire(std::optional<Answer> answer) {
    if (fired_.exchange(true, std::memory_order_acq_rel)) return;
    Handler handler = std::move(*handler_);
    handler_.reset();
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, [handler = std::move(handler), answer = std::move(answer)]() mutable {
      std::move(handler)(std::move(answer));
    });
  }

 private:
  std::atomic<bool> fired_{false};
  std::optional<Handler> handler_;
};

// Starts one provider call through `start` (which receives the completion to hand the provider)
// and suspends until it answers. A request already cancelled makes no call; one cancelled while
// waiting resumes at once.
// An exception out of `start` (a provider that breaks its contract) resumes the request with
// that exception: the initiation runs where nothing may throw.
template <typename Answer, typename Start>
asio::awaitable<Answer> wait_for(RequestCancellation& cancellation, Start start) {
  std::exception_ptr failure;
  std::optional<Answer> answer =
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<Answer>)>(
          [&cancellation, &start, &failure](auto handler) {
            auto waiter = std::make_shared<Waiter<Answer, decltype(handler)>>(std::move(handler));
            if (!cancellation.arm([waiter] { waiter->fire(std::nullopt); })) {
              waiter->fire(std::nullopt);
              return;
            }
            try {
              start([waiter](Answer provided) { waiter->fire(std::move(provided)); });
            } catch (...) {
              failure = std::current_exception();
              waiter->fire(std::nullopt);
            }
          },
          asio::use_awaitable);
  cancellation.disarm();
  if (failure) std::rethrow_exception(failure);
  if (!answer || cancellation.cancelled()) throw RequestCancelled{};
  co_return std::move(*answer);
}

PrivacyError token_provider_required(std::string path) {
  return key_error(ErrorCode::token_provider_required, std::move(path), default_message(ErrorCode::token_provider_required));
}

// The "/transform" prefix of scan-and-transform errors, except on paths into the request
// context: those name the caller's context argument, not anything inside the configuration.
PrivacyError transform_stage_error(PrivacyError error) {
  if (error.path && (*error.path == "/context" || error.path->starts_with("/context/"))) return error;
  return prefixed(std::move(error), "/transform");
}

// One request: the providers it holds and its cancellation signal. The steps below are the
// provider calls and the orchestration shared by text and documents.
class Request {
 public:
  Request(std::shared_ptr<KeyProvider> keys, std::shared_ptr<TokenProvider> tokens,
          std::shared_ptr<RequestCancellation> cancellation)
      : keys_(std::move(keys)), tokens_(std::move(tokens)), cancellation_(std::move(cancellation)) {}

  // Each selector in turn; the first failure ends the loop, and the keys held so far are wiped
  // when `bindings` goes.
  Step<std::vector<ResolvedKeyBinding>> resolve_keys(std::vector<KeySelector> selectors) {
    std::vector<ResolvedKeyBinding> bindings;
    bindings.reserve(selectors.size());
    for (KeySelector& selector : selectors) {
      if (!keys_)
        co_return fail(key_error(ErrorCode::key_provider_required, selector.path,
                                 default_message(ErrorCode::key_provider_required)));
      KeyAnswer answer = co_await wait_for<KeyAnswer>(
          *cancellation_, [&](KeyCompletion done) { keys_->resolve_key(selector, std::move(done)); });
      if (!answer) co_return fail(from_key_provider_error(answer.error(), selector.path));
      if (auto valid = validate_resolved_key(selector, *answer); !valid) co_return fail(std::move(valid.error()));
      bindings.push_back({std::move(selector), std::move(*answer)});
    }
    co_return bindings;
  }

  // One tokenize_batch with every item; `missing_provider_path` is where a missing token
  // provider is reported. No items: no call and no provider needed.
  Step<std::vector<TokenizeResult>> tokenize(std::optional<std::string_view> scope, std::vector<TokenizeItem> items,
                                             std::string missing_provider_path) {
    if (items.empty()) co_return std::vector<TokenizeResult>{};
    if (!tokens_) co_return fail(token_provider_required(std::move(missing_provider_path)));
    TokenizeAnswer answer = co_await wait_for<TokenizeAnswer>(*cancellation_, [&](TokenizeCompletion done) {
      // Items exist only with a scope: their planning fails without one.
      tokens_->tokenize_batch(std::string(scope.value_or("")), std::move(items), std::move(done));
    });
    if (!answer) co_return fail(from_token_provider_error(answer.error()));
    co_return std::move(*answer);
  }

  // One restore_batch, or none without items; a missing provider is reported at "/restore".
  Step<std::vector<RestoredValue>> restore(std::string_view scope, std::vector<RestoreItem> items) {
    if (items.empty()) co_return std::vector<RestoredValue>{};
    if (!tokens_) co_return fail(token_provider_required("/restore"));
    RestoreAnswer answer = co_await wait_for<RestoreAnswer>(*cancellation_, [&](RestoreCompletion done) {
      tokens_->restore_batch(std::string(scope), std::move(items), std::move(done));
    });
    if (!answer) co_return fail(from_token_provider_error(answer.error()));
    co_return std::move(*answer);
  }

  // A text selection: keys, then the tokenization items, then the token batch, then the rewrite.
  Step<TransformResult> transform_selection(std::string_view text, std::vector<Finding> selected,
                                            const TransformationConfig& config, std::optional<std::string_view> scope) {
    auto bindings = co_await resolve_keys(key_selectors(config, selected));
    if (!bindings) co_return fail(std::move(bindings.error()));
    auto items = tokenization_items_for_selection(text, selected, config, scope);
    if (!items) co_return fail(std::move(items.error()));
    // Only needed for the missing-provider error, so not paid on every tokenizing request.
    std::string first_tokenized;
    if (!items->empty() && !tokens_) first_tokenized = tokenization_selections(config, selected).front().path;
    auto tokens = co_await tokenize(scope, std::move(*items), std::move(first_tokenized));
    if (!tokens) co_return fail(std::move(tokens.error()));
    co_return rewrite_selection(text, std::move(selected), config, scope, std::move(*bindings), std::move(*tokens));
  }

  // A document's selected leaves: token items first, then keys, then the batch, then the rewrite.
  Step<structured::StructuredTransformResult> transform_leaves(const Json& document,
                                                               const std::vector<structured::SelectedLeaf>& selected,
                                                               const TransformationConfig& config,
                                                               std::optional<std::string_view> scope) {
    auto items = structured::leaf_token_items(selected, config, scope);
    if (!items) co_return fail(std::move(items.error()));
    auto bindings = co_await resolve_keys(structured::leaf_selectors(selected, config));
    if (!bindings) co_return fail(std::move(bindings.error()));
    auto tokens = co_await tokenize(scope, std::move(*items), "/context/scope");
    if (!tokens) co_return fail(std::move(tokens.error()));
    co_return structured::rewrite_selected_leaves(document, selected, config, scope, std::move(*bindings),
                                                  std::move(*tokens));
  }

  [[nodiscard]] const std::shared_ptr<RequestCancellation>& cancellation() const { return cancellation_; }

 private:
  std::shared_ptr<KeyProvider> keys_;
  std::shared_ptr<TokenProvider> tokens_;
  std::shared_ptr<RequestCancellation> cancellation_;
};

std::optional<std::string_view> view(const std::optional<std::string>& scope) {
  if (!scope) return std::nullopt;
  return std::string_view(*scope);
}

// Runs `body(request)` as one coroutine on the runtime and hands its result to `done`. The body
// is moved into the coroutine's frame together with everything it captured, so the request owns
// its inputs until it ends. Exceptions are caught here and only here.
template <typename T, typename Body>
void spawn(Request request, RequestCompletion<T> done, Body body) {
  asio::co_spawn(
      internal::runtime_pool(),
      [request = std::move(request), done = std::move(done), body = std::move(body)]() mutable -> asio::awaitable<void> {
        std::optional<Result<T>> outcome;
        try {
          outcome.emplace(co_await body(request));
        } catch (const RequestCancelled&) {
          co_return;
        } catch (...) {
          outcome.emplace(fail(internal_error(REQUEST_FAULT_MESSAGE)));
        }
        // Work that finished while a cancellation came in is discarded as well.
        if (request.cancellation()->cancelled()) co_return;
        done(std::move(*outcome));
      },
      asio::detached);
}

}  // namespace

PrivacyManager::PrivacyManager(std::shared_ptr<KeyProvider> key_provider, std::shared_ptr<TokenProvider> token_provider)
    : key_provider_(std::move(key_provider)), token_provider_(std::move(token_provider)) {}

void PrivacyManager::transform_with_context(std::string text, std::vector<Finding> findings,
                                            TransformationConfig config, std::optional<std::string> scope,
                                            std::shared_ptr<RequestCancellation> cancellation,
                                            RequestCompletion<TransformResult> done) const {
  spawn<TransformResult>(
      Request(key_provider_, token_provider_, std::move(cancellation)), std::move(done),
      [text = std::move(text), findings = std::move(findings), config = std::move(config),
       scope = std::move(scope)](Request& request) -> Step<TransformResult> {
        auto selected = select_findings(text, findings, config);
        if (!selected) co_return fail(std::move(selected.error()));
        co_return co_await request.transform_selection(text, std::move(*selected), config, view(scope));
      });
}

void PrivacyManager::scan_and_transform(std::string text, ScanAndTransformConfig config,
                                        std::optional<std::string> scope,
                                        std::shared_ptr<RequestCancellation> cancellation,
                                        RequestCompletion<TransformResult> done) const {
  spawn<TransformResult>(
      Request(key_provider_, token_provider_, std::move(cancellation)), std::move(done),
      [text = std::move(text), config = std::move(config),
       scope = std::move(scope)](Request& request) -> Step<TransformResult> {
        // Scanned findings describe their text by construction: the selection skips validation.
        std::vector<Finding> selected = select_scanned(scan_with_config(text, config.scan), config.transform);
        auto result = co_await request.transform_selection(text, std::move(selected), config.transform, view(scope));
        if (!result) co_return fail(transform_stage_error(std::move(result.error())));
        co_return result;
      });
}

void PrivacyManager::restore(std::string text, std::string scope, std::shared_ptr<RequestCancellation> cancellation,
                             RequestCompletion<RestoreResult> done) const {
  spawn<RestoreResult>(Request(key_provider_, token_provider_, std::move(cancellation)), std::move(done),
                       [text = std::move(text), scope = std::move(scope)](Request& request) -> Step<RestoreResult> {
                         auto items = required_restore_items(text);
                         if (!items) co_return fail(std::move(items.error()));
                         if (items->empty()) co_return RestoreResult{text, {}};
                         auto answers = co_await request.restore(scope, std::move(*items));
                         if (!answers) co_return fail(std::move(answers.error()));
                         co_return restore_with_results(text, std::move(*answers));
                       });
}

void PrivacyManager::transform_structured(Json document, std::vector<structured::StructuredFinding> findings,
                                          TransformationConfig config, std::optional<std::string> scope,
                                          std::shared_ptr<RequestCancellation> cancellation,
                                          RequestCompletion<structured::StructuredTransformResult> done) const {
  spawn<structured::StructuredTransformResult>(
      Request(key_provider_, token_provider_, std::move(cancellation)), std::move(done),
      [document = std::move(document), findings = std::move(findings), config = std::move(config),
       scope = std::move(scope)](Request& request) -> Step<structured::StructuredTransformResult> {
        auto selected = structured::selected_leaves(document, findings, config);
        if (!selected) co_return fail(std::move(selected.error()));
        co_return co_await request.transform_leaves(document, *selected, config, view(scope));
      });
}

void PrivacyManager::scan_and_transform_structured(Json document, structured::StructuredScanAndTransformConfig config,
                                                   std::optional<std::string> scope,
                                                   std::shared_ptr<RequestCancellation> cancellation,
                                                   RequestCompletion<structured::StructuredTransformResult> done) const {
  spawn<structured::StructuredTransformResult>(
      Request(key_provider_, token_provider_, std::move(cancellation)), std::move(done),
      [document = std::move(document), config = std::move(config),
       scope = std::move(scope)](Request& request) -> Step<structured::StructuredTransformResult> {
        auto selected = structured::scan_and_select(document, config);
        if (!selected) co_return fail(std::move(selected.error()));
        auto result = co_await request.transform_leaves(document, *selected, config.transform, view(scope));
        if (!result) co_return fail(transform_stage_error(std::move(result.error())));
        co_return result;
      });
}

void PrivacyManager::restore_structured(Json document, std::string scope,
                                        std::shared_ptr<RequestCancellation> cancellation,
                                        RequestCompletion<structured::StructuredRestoreResult> done) const {
  spawn<structured::StructuredRestoreResult>(
      Request(key_provider_, token_provider_, std::move(cancellation)), std::move(done),
      [document = std::move(document),
       scope = std::move(scope)](Request& request) -> Step<structured::StructuredRestoreResult> {
        auto items = structured::required_structured_restore_items(document);
        if (!items) co_return fail(std::move(items.error()));
        auto answers = co_await request.restore(scope, std::move(*items));
        if (!answers) co_return fail(std::move(answers.error()));
        co_return structured::restore_structured_with_results(document, std::move(*answers));
      });
}

}  // namespace quilbay
