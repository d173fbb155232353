// The token provider interface as the core sees it, and how its failures become errors. The
// interface is asynchronous by completion callback so that it names no task runtime and no
// Python; the privacy manager adapts it to its own runtime. The key provider is in
// transform/keys.h.
#ifndef QUILBAY_TOKENS_PROVIDERS_H_
#define QUILBAY_TOKENS_PROVIDERS_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "quilbay/errors/privacy_error.h"
#include "quilbay/tokens/restore.h"
#include "quilbay/tokens/tokenize.h"

namespace quilbay {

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

// What the core asks of a token provider. Each operation returns at once and calls `done`
// exactly once, possibly on another thread, possibly before returning. Answers may come in any
// order: the core matches them to requests by id and validates everything (tokenize.h,
// restore.h). The provider alone interprets the scope, token_ref and payloads. Implementations
// must tolerate concurrent calls from independent requests.
class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  virtual void tokenize_batch(std::string scope, std::vector<TokenizeItem> items, TokenizeCompletion done) = 0;
  virtual void restore_batch(std::string scope, std::vector<RestoreItem> items, RestoreCompletion done) = 0;
};

}  // namespace quilbay

#endif  // QUILBAY_TOKENS_PROVIDERS_H_
