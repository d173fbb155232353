// Requests of the privacy manager against providers that answer from other threads: the order
// of provider calls, the errors of missing providers, cancellation while a provider is pending,
// key wiping on every path, and many requests at once.
#include "quilbay/manager/privacy_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quilbay/manager/provider_results.h"
#include "quilbay/tokens/token_literal.h"
#include "quilbay/transform/pseudonym.h"
#include "testing/matchers.h"
#include "tokens/finding_at.h"
#include "transform/key_wipe_fixture.h"

namespace quilbay {
namespace {

using ::quilbay::testing::finding_at;
using ::quilbay::testing::IsError;
using ::testing::ElementsAre;

// Runs the manager's requests against fake providers and checks the calls they receive, the
// results and the wiping of keys. A fake records a call at once but queues its answer in Answers;
// the test thread takes the answer and runs it, which lets the request go on to its next call. The
// final result arrives through the completion of an Outcome, where the test waits for it. This
// deadline bounds the waits for a provider call and for a result, so a request that stalls fails
// its test instead of hanging it.
constexpr auto PATIENCE = std::chrono::seconds(10);

// Provider calls are queued here and answered by the test from its own thread, so a test decides
// when (and whether) each call completes and can observe that the next call waits for it.
class Answers {
 public:
  // The move-only wrapper accepts closures that own a completion without requiring the completion
  // to be copyable.
  void push(std::move_only_function<void()> answer) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(answer));
    ready_.notify_all();
  }
  // Waits for the next provider call and answers it on this thread.
  void answer_next() { take()(); }
  // Waits for the next provider call and keeps it unanswered.
  std::move_only_function<void()> take() {
    // The lock is released when this returns, before the caller runs the answer. That matters
    // because an answer may lead straight to the next provider call on the same thread, and that
    // call's push() would deadlock if the mutex were still held.
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and a call that was queued before the wait began. The
    // exception ends the test when no call comes in time.
    if (!ready_.wait_for(lock, PATIENCE, [&] { return !pending_.empty(); })) throw std::runtime_error("no provider call");
    auto answer = std::move(pending_.front());
    pending_.pop_front();
    return answer;
  }
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> pending_;
};

// A key is 32 copies of the reference's first character, so "b" gives 32 bytes of 0x62. Tests can
// then compute the expected pseudonym without asking the provider. References that share a first
// character share a key, so use different first letters where keys must differ.
std::vector<std::uint8_t> key_bytes(const std::string& ref) { return std::vector<std::uint8_t>(32, ref.empty() ? 0 : ref[0]); }

struct FakeKeys : KeyProvider {
  Answers& answers;
  std::mutex mutex;
  std::vector<std::string> calls;  // key_ref, then "@version" when one was asked for
  std::string fail_ref;            // this reference is not found
  explicit FakeKeys(Answers& a) : answers(a) {}
  void resolve_key(KeySelector selector, KeyCompletion done) override {
    {
      std::lock_guard lock(mutex);
      // Recorded when the key is asked for, not when it is answered, so a test can see a call that
      // is still pending. Key "a" at version 2 reads "a@2", key "b" without a version just "b".
      calls.push_back(selector.key_ref + (selector.key_version ? "@" + *selector.key_version : ""));
    }
    // Both fail_ref and the key material are handled only when the answer runs. A key that is
    // asked for but not yet answered therefore has no bytes that would need wiping.
    answers.push([this, selector, done = std::move(done)]() mutable {
      if (selector.key_ref == fail_ref) return done(std::unexpected(KeyProviderError::not_found));
      done(ResolvedKey{KeyMaterial(key_bytes(selector.key_ref)), "v-" + selector.key_ref});
    });
  }
};

struct FakeVault : TokenProvider {
  Answers& answers;
  std::mutex mutex;
  std::vector<std::size_t> tokenize_calls;  // the number of items of each call
  std::vector<std::size_t> restore_calls;
  explicit FakeVault(Answers& a) : answers(a) {}
  void tokenize_batch(std::string scope, std::vector<TokenizeItem> items, TokenizeCompletion done) override {
    {
      std::lock_guard lock(mutex);
      tokenize_calls.push_back(items.size());
    }
    answers.push([scope, items = std::move(items), done = std::move(done)]() mutable {
      std::vector<TokenizeResult> results;
      // Answered back to front: the core matches results by id.
      for (auto it = items.rbegin(); it != items.rend(); ++it)
        results.push_back({it->id, scope + ":" + it->exact_value, "tv"});
      done(std::move(results));
    });
  }
  void restore_batch(std::string scope, std::vector<RestoreItem> items, RestoreCompletion done) override {
    {
      std::lock_guard lock(mutex);
      restore_calls.push_back(items.size());
    }
    answers.push([scope, items = std::move(items), done = std::move(done)]() mutable {
      std::vector<RestoredValue> values;
      // Undoes the payload made by tokenize_batch: with scope "s", "s:ann" loses its first two
      // characters and gives "ann". The payload must have been made under the same scope.
      for (const RestoreItem& item : items) values.push_back({item.id, item.payload.substr(scope.size() + 1)});
      done(std::move(values));
    });
  }
};

// The outcome of one request, waited for with a deadline.
template <typename T>
struct Outcome {
  std::promise<Result<T>> promise;
  // Initialized from promise, so it has to stay declared after it.
  std::future<Result<T>> future = promise.get_future();
  // The completion keeps a pointer to this Outcome, which must therefore stay at its address until
  // the request is over. A second completion would make set_value throw, so a result delivered
  // twice does not pass silently.
  RequestCompletion<T> done() {
    return [this](Result<T> result) { promise.set_value(std::move(result)); };
  }
  Result<T> get() {
    if (future.wait_for(PATIENCE) != std::future_status::ready) throw std::runtime_error("request did not complete");
    return future.get();
  }
  // Only looks whether a result is there and leaves it in place, so get() can still fetch it
  // afterwards.
  bool completes_within(std::chrono::milliseconds wait) { return future.wait_for(wait) == std::future_status::ready; }
};

// Only for text that is a valid configuration, because the parse result is dereferenced without
// looking for an error.
TransformationConfig config_of(const char* text) { return *parse_transformation_config(Json::parse(text)); }

class Manager : public testing::KeyWipeTest {
 protected:
  // Declared before the fakes, which keep a reference to it: it is built before them and outlives
  // the fixture's own hold on them.
  Answers answers;
  std::shared_ptr<FakeKeys> keys = std::make_shared<FakeKeys>(answers);
  std::shared_ptr<FakeVault> vault = std::make_shared<FakeVault>(answers);
  std::shared_ptr<RequestCancellation> cancellation = std::make_shared<RequestCancellation>();

  const std::string text = "ann@x.example, bob@y.example and 415-555-2671";
  // EMAIL is pseudonymized with key "b", PHONE with "a" at version 2, the rest tokenized.
  const TransformationConfig config = config_of(R"({
      "default": {"strategy": "tokenize", "token_ref": "vault"},
      "overrides": {"EMAIL": {"strategy": "pseudonymize", "key_ref": "b"},
                    "PHONE": {"strategy": "pseudonymize", "key_ref": "a", "key_version": "2"},
                    "ZIP_CODE": {"strategy": "pseudonymize", "key_ref": "c"}}})");
  // Listed out of text order, with the phone number first although it stands last, so a correct
  // output shows that replacements go by position. SECRET has no override and falls to the default
  // strategy.
  std::vector<Finding> findings() const {
    return {finding_at(text, "415-555-2671", "PHONE"), finding_at(text, "ann@x.example", "EMAIL"),
            finding_at(text, "bob@y.example", "SECRET")};
  }
};

TEST_F(Manager, KeysOneAtATimeInSelectorOrderThenOneTokenBatch) {
  Outcome<TransformResult> outcome;
  // The manager is a temporary and is gone once this statement ends, while the answers come later
  // from this same thread. The request has to carry whatever it still needs by itself.
  PrivacyManager(keys, vault).transform_with_context(text, findings(), config, "s", cancellation, outcome.done());
  // The second key is asked for only once the first has answered, from this thread.
  auto first = answers.take();
  // Gives a manager that asked for both keys at once time to queue the second call, which would
  // then show up as waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(answers.waiting(), 0u);
  first();
  answers.answer_next();
  answers.answer_next();  // the token batch
  auto result = outcome.get();
  ASSERT_TRUE(result) << error_code_name(result.error().code);
  // Key "c" of the ZIP_CODE override is absent because no finding has that label; only keys that
  // are needed are asked for.
  EXPECT_THAT(keys->calls, ElementsAre("a@2", "b"));
  EXPECT_THAT(vault->tokenize_calls, ElementsAre(1u));
  const std::string expected = pseudonym(key_bytes("b"), "ann@x.example") + ", " +
                               build_token_literal("vault", "tv", "s:bob@y.example") + " and " +
                               pseudonym(key_bytes("a"), "415-555-2671");
  EXPECT_EQ(result->text, expected);
}

TEST_F(Manager, MissingProvidersAndScopeFailAtTheirPaths) {
  struct Case {
    const char* why;
    bool with_keys, with_vault;
    std::optional<std::string> scope;
    ErrorCode code;
    const char* path;
  };
  const Case cases[] = {
      {"no key provider: the first selector's path", false, true, "s", ErrorCode::key_provider_required,
       "/overrides/PHONE/key_ref"},
      {"no scope: the first tokenized finding's path", true, true, std::nullopt, ErrorCode::token_provider_required,
       "/default/token_ref"},
      {"no token provider", true, false, "s", ErrorCode::token_provider_required, "/default/token_ref"},
  };
  for (const Case& c : cases) {
    // The loop below answers whatever calls a case leads to until its result is in, so the table
    // need not say how many keys are resolved before the failure.
    Outcome<TransformResult> outcome;
    PrivacyManager(c.with_keys ? keys : nullptr, c.with_vault ? vault : nullptr)
        .transform_with_context(text, findings(), config, c.scope, std::make_shared<RequestCancellation>(),
                                outcome.done());
    while (!outcome.completes_within(std::chrono::milliseconds(5))) answers.answer_next();
    auto result = outcome.get();
    ASSERT_THAT(result, IsError(c.code, std::nullopt)) << c.why;
    EXPECT_EQ(result.error().path, c.path) << c.why;
  }
  EXPECT_THAT(vault->tokenize_calls, ::testing::IsEmpty());
}

TEST_F(Manager, ScanAndTransformPrefixesConfigurationPathsOnly) {
  Outcome<TransformResult> text_outcome;
  // The transformation sits under "transform" here, so the path of its token reference gains that
  // prefix, compared with "/default/token_ref" when the configuration is passed directly.
  auto scan_config = *parse_scan_and_transform_config(Json::parse(R"({"transform": {"default": {"strategy": "tokenize", "token_ref": "t"}}})"));
  PrivacyManager(nullptr, nullptr).scan_and_transform("write to ann@x.example", scan_config, "s", cancellation,
                                                      text_outcome.done());
  auto text_result = text_outcome.get();
  ASSERT_THAT(text_result, IsError(ErrorCode::token_provider_required, std::nullopt));
  EXPECT_EQ(text_result.error().path, "/transform/default/token_ref");

  // A missing token provider of a document is reported at the request context, which is no
  // place inside "transform".
  Outcome<structured::StructuredTransformResult> document_outcome;
  auto structured_config = *structured::parse_structured_scan_and_transform_config(
      Json::parse(R"({"transform": {"default": {"strategy": "tokenize", "token_ref": "t"}}})"));
  PrivacyManager(nullptr, nullptr)
      .scan_and_transform_structured(Json::parse(R"({"to": "ann@x.example"})"), structured_config, "s",
                                     std::make_shared<RequestCancellation>(), document_outcome.done());
  auto document_result = document_outcome.get();
  ASSERT_THAT(document_result, IsError(ErrorCode::token_provider_required, std::nullopt));
  EXPECT_EQ(document_result.error().path, "/context/scope");
}

TEST_F(Manager, AFailedKeyEndsTheRequestAndWipesTheKeysBeforeIt) {
  keys->fail_ref = "b";
  Outcome<TransformResult> outcome;
  PrivacyManager(keys, vault).transform_with_context(text, findings(), config, "s", cancellation, outcome.done());
  answers.answer_next();
  answers.answer_next();
  auto result = outcome.get();
  ASSERT_THAT(result, IsError(ErrorCode::key_not_found, std::nullopt));
  EXPECT_EQ(result.error().path, "/overrides/EMAIL/key_ref");
  EXPECT_THAT(keys->calls, ElementsAre("a@2", "b"));
  EXPECT_THAT(vault->tokenize_calls, ::testing::IsEmpty());
  // One key only: "a" was delivered and then wiped, while the failed lookup of "b" never created
  // key material.
  expect_all_zeroed(1);
}

TEST_F(Manager, CancelledWhileAKeyIsPendingDeliversNothingAndCallsNoFurtherProvider) {
  Outcome<TransformResult> outcome;
  PrivacyManager(keys, vault).transform_with_context(text, findings(), config, "s", cancellation, outcome.done());
  answers.answer_next();          // key a@2 arrives
  auto late = answers.take();     // key b is pending
  cancellation->cancel();
  late();                         // its answer comes after the cancellation and is ignored
  // That nothing arrives can only be checked for a limited time, so this waits a short while and
  // not the full deadline.
  EXPECT_FALSE(outcome.completes_within(std::chrono::milliseconds(100)));
  EXPECT_THAT(keys->calls, ElementsAre("a@2", "b"));
  EXPECT_THAT(vault->tokenize_calls, ::testing::IsEmpty());
  // Both keys are wiped: the one held by the request and the one that came too late.
  for (int i = 0; i < 100 && released_count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  expect_all_zeroed(2);
}

TEST_F(Manager, CancelledWhileTheTokenBatchIsPendingResumesAtOnce) {
  Outcome<TransformResult> outcome;
  PrivacyManager(keys, vault).transform_with_context(text, findings(), config, "s", cancellation, outcome.done());
  answers.answer_next();
  answers.answer_next();
  // Keeping the closure alive matters: destroying it would also destroy the completion inside, and
  // the request might end because of that. Here only the cancellation can wake it.
  auto never = answers.take();  // the batch is never answered
  cancellation->cancel();
  // Wiping may happen on another thread, so this polls for up to half a second (100 times 5 ms)
  // before the check. The batch is still unanswered at that point.
  for (int i = 0; i < 100 && released_count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  expect_all_zeroed(2);
  EXPECT_FALSE(outcome.completes_within(std::chrono::milliseconds(20)));
}

TEST_F(Manager, RestoreNeedsAProviderOnlyForLiterals) {
  Outcome<RestoreResult> plain;
  PrivacyManager(nullptr, nullptr).restore("nothing here", "s", cancellation, plain.done());
  EXPECT_EQ(plain.get()->text, "nothing here");

  const std::string literal = build_token_literal("vault", "tv", "s:ann");
  Outcome<RestoreResult> missing;
  PrivacyManager(nullptr, nullptr).restore("x " + literal, "s", std::make_shared<RequestCancellation>(), missing.done());
  auto failed = missing.get();
  ASSERT_THAT(failed, IsError(ErrorCode::token_provider_required, std::nullopt));
  EXPECT_EQ(failed.error().path, "/restore");

  Outcome<RestoreResult> restored;
  // The same literal stands twice in the text, but the provider gets a single item, and its one
  // value fills both places.
  PrivacyManager(nullptr, vault).restore("x " + literal + " " + literal, "s", std::make_shared<RequestCancellation>(),
                                         restored.done());
  answers.answer_next();
  EXPECT_EQ(restored.get()->text, "x ann ann");
  EXPECT_THAT(vault->restore_calls, ElementsAre(1u));
}

TEST_F(Manager, DocumentsPlanTokensBeforeKeysAndBatchAllLeaves) {
  const Json document = Json::parse(R"({"a": "ann@x.example", "b": [1, "bob@y.example"], "c": "415-555-2671"})");
  auto structured_config = *structured::parse_structured_scan_and_transform_config(Json::parse(R"({"transform": {
      "default": {"strategy": "tokenize", "token_ref": "vault"},
      "overrides": {"PHONE": {"strategy": "pseudonymize", "key_ref": "k"}}}})"));
  {
    // Without a scope the tokens fail before any key is asked for.
    Outcome<structured::StructuredTransformResult> outcome;
    // No answer is given in this block: the request must fail without calling a provider, or it
    // would stay pending until the deadline.
    PrivacyManager(keys, vault).scan_and_transform_structured(document, structured_config, std::nullopt, cancellation,
                                                              outcome.done());
    auto result = outcome.get();
    ASSERT_THAT(result, IsError(ErrorCode::token_provider_required, std::nullopt));
    EXPECT_EQ(result.error().path, "/transform/default/token_ref");
    EXPECT_THAT(keys->calls, ::testing::IsEmpty());
  }
  Outcome<structured::StructuredTransformResult> outcome;
  PrivacyManager(keys, vault).scan_and_transform_structured(document, structured_config, "s",
                                                            std::make_shared<RequestCancellation>(), outcome.done());
  // Two answers are enough for the whole document, one for the key of the phone number and one for
  // the token batch. The two addresses travel in that one batch although they sit in different
  // leaves, one of them inside an array.
  answers.answer_next();
  answers.answer_next();
  auto result = outcome.get();
  ASSERT_TRUE(result);
  EXPECT_THAT(vault->tokenize_calls, ElementsAre(2u));
  EXPECT_EQ(result->data["a"], build_token_literal("vault", "tv", "s:ann@x.example"));
  EXPECT_EQ(result->data["b"][1], build_token_literal("vault", "tv", "s:bob@y.example"));
  EXPECT_EQ(result->data["c"], pseudonym(key_bytes("k"), "415-555-2671"));
}

TEST_F(Manager, AnExceptionOutOfAProviderBecomesTheRequestFault) {
  struct Throwing : KeyProvider {
    // Throws from within the call itself and drops the completion unused, so the request cannot
    // learn of the failure through its callback.
    void resolve_key(KeySelector, KeyCompletion) override { throw std::runtime_error("provider bug"); }
  };
  Outcome<TransformResult> outcome;
  PrivacyManager(std::make_shared<Throwing>(), vault)
      .transform_with_context(text, findings(), config, "s", cancellation, outcome.done());
  auto result = outcome.get();
  ASSERT_THAT(result, IsError(ErrorCode::internal_error, std::nullopt));
  // The caller sees the fixed message, not the provider's own "provider bug".
  EXPECT_EQ(result.error().message, REQUEST_FAULT_MESSAGE);
}

// Providers that answer at once from threads of their own, for many requests in flight.
struct ThreadedKeys : KeyProvider {
  void resolve_key(KeySelector selector, KeyCompletion done) override {
    // The thread owns copies of all it uses and does not touch the provider object, so it can be
    // detached safely from the provider's lifetime.
    std::thread([selector, done = std::move(done)]() mutable {
      done(ResolvedKey{KeyMaterial(key_bytes(selector.key_ref)), "v"});
    }).detach();
  }
};
struct ThreadedVault : TokenProvider {
  void tokenize_batch(std::string, std::vector<TokenizeItem> items, TokenizeCompletion done) override {
    std::thread([items = std::move(items), done = std::move(done)]() mutable {
      std::vector<TokenizeResult> results;
      // Unlike FakeVault, the payload is the bare value without the scope, which is why the
      // expected literal below holds just the phone number.
      for (const TokenizeItem& item : items) results.push_back({item.id, item.exact_value, "tv"});
      done(std::move(results));
    }).detach();
  }
  void restore_batch(std::string, std::vector<RestoreItem>, RestoreCompletion done) override {
    done(std::unexpected(TokenProviderError::unavailable));
  }
};

TEST(ManagerConcurrency, ManyRequestsShareOneManager) {
  const PrivacyManager manager(std::make_shared<ThreadedKeys>(), std::make_shared<ThreadedVault>());
  const std::string text = "ann@x.example and 415-555-2671";
  const TransformationConfig config = config_of(R"({"default": {"strategy": "tokenize", "token_ref": "t"},
      "overrides": {"EMAIL": {"strategy": "pseudonymize", "key_ref": "e"}}})");
  const std::vector<Finding> findings = {finding_at(text, "ann@x.example", "EMAIL"),
                                         finding_at(text, "415-555-2671", "PHONE")};
  const std::string expected =
      pseudonym(key_bytes("e"), "ann@x.example") + " and " + build_token_literal("t", "tv", "415-555-2671");
  // Created at full size and never resized, because each completion points at its Outcome and a
  // reallocation would leave those pointers dangling.
  std::vector<Outcome<TransformResult>> outcomes(200);
  // All 200 requests are started before the first result is awaited, so they overlap on one const
  // manager and its two shared providers. Each has its own cancellation object and must still
  // produce the same text.
  for (auto& outcome : outcomes)
    manager.transform_with_context(text, findings, config, "s", std::make_shared<RequestCancellation>(), outcome.done());
  for (auto& outcome : outcomes) {
    auto result = outcome.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, expected);
  }
}

}  // namespace
}  // namespace quilbay
