// The two provider interfaces as the core sees them, and how their failures become errors. Both
// are asynchronous by completion callback, so this header names no task runtime and no Python:
// the privacy manager adapts them to its own runtime, and the Python binding implements them.
#ifndef QUILBAY_MANAGER_PROVIDERS_H_
#define QUILBAY_MANAGER_PROVIDERS_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "quilbay/errors/privacy_error.h"
#include "quilbay/tokens/restore.h"
#include "quilbay/tokens/tokenize.h"
#include "quilbay/transform/keys.h"
#include "quilbay/transform/plan.h"

namespace quilbay {

// ---- key provider ----

// The ways a key provider call fails.
enum class KeyProviderError : std::uint8_t {
  not_found,      // key_not_found
  access_denied,  // key_access_denied
  unavailable,    // key_provider_unavailable
  other,          // key_provider_error: any other failure
};

// The error of `kind` at the selector's path, with the code table's message and no reason.
[[nodiscard]] PrivacyError from_key_provider_error(KeyProviderError kind, std::string path);

using KeyAnswer = std::expected<ResolvedKey, KeyProviderError>;
using KeyCompletion = std::move_only_function<void(KeyAnswer)>;

// What the core asks of a key provider. resolve_key returns at once and calls `done` exactly
// once, possibly on another thread, possibly before returning. The provider interprets key_ref
// and an absent key_version and reports the version it used; the core inspects the material only
// for its length. Implementations must tolerate concurrent calls from independent requests.
class KeyProvider {
 public:
  virtual ~KeyProvider() = default;
  virtual void resolve_key(KeySelector selector, KeyCompletion done) = 0;
};

// ---- token provider ----

// The ways a token provider call fails.
enum class TokenProviderError : std::uint8_t {
  not_found,      // token_not_found
  expired,        // token_expired
  access_denied,  // token_access_denied
  unavailable,    // token_provider_unavailable
  other,          // token_provider_error: any other failure
};

// The error of `kind`, with the code table's message, no reason and no path.
[[nodiscard]] PrivacyError from_token_provider_error(TokenProviderError kind);

using TokenizeAnswer = std::expected<std::vector<TokenizeResult>, TokenProviderError>;
using RestoreAnswer = std::expected<std::vector<RestoredValue>, TokenProviderError>;
using TokenizeCompletion = std::move_only_function<void(TokenizeAnswer)>;
using RestoreCompletion = std::move_only_function<void(RestoreAnswer)>;

// What the core asks of a token provider, with the same completion contract as KeyProvider.
// Answers may come in any order: the core matches them to requests by id and validates everything
// (tokenize.h, restore.h). The provider alone interprets the scope, token_ref and payloads.
class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  virtual void tokenize_batch(std::string scope, std::vector<TokenizeItem> items, TokenizeCompletion done) = 0;
  virtual void restore_batch(std::string scope, std::vector<RestoreItem> items, RestoreCompletion done) = 0;
};

}  // namespace quilbay

#endif  // QUILBAY_MANAGER_PROVIDERS_H_
