// The mapping from token provider failures to errors.
#include "quilbay/tokens/providers.h"

#include <array>

namespace quilbay {
namespace {

// Turns a provider failure kind into a PrivacyError by using the kind's numeric value as an index
// into a constant table, whose row order is checked during compilation.
struct TokenErrorRow {
  TokenProviderError kind;
  ErrorCode code;
};
constexpr std::array<TokenErrorRow, 5> TOKEN_ERROR_TABLE = {{
    {TokenProviderError::not_found, ErrorCode::token_not_found},
    {TokenProviderError::expired, ErrorCode::token_expired},
    {TokenProviderError::access_denied, ErrorCode::token_access_denied},
    {TokenProviderError::unavailable, ErrorCode::token_provider_unavailable},
    {TokenProviderError::other, ErrorCode::token_provider_error},
}};

// Row i must hold the kind whose value is i, because the lookup never compares kinds. Swapping the
// expired and access_denied rows, for example, stops the build.
constexpr bool follows_kinds() {
  for (std::size_t i = 0; i < TOKEN_ERROR_TABLE.size(); ++i)
    if (static_cast<std::size_t>(TOKEN_ERROR_TABLE[i].kind) != i) return false;
  return true;
}
static_assert(follows_kinds(), "TOKEN_ERROR_TABLE must follow TokenProviderError");

}  // namespace

PrivacyError from_token_provider_error(TokenProviderError kind) {
  const ErrorCode code = TOKEN_ERROR_TABLE[static_cast<std::size_t>(kind)].code;
  return key_error(code, std::nullopt, default_message(code));
}

}  // namespace quilbay
