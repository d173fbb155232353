// The mappings from provider failures to errors, one table per provider kind.
#include "quilbay/manager/providers.h"

#include <array>

#include "internal/tables.h"

namespace quilbay {
namespace {

// Converts the failure kind a provider reports into a PrivacyError with that code's default
// message. Each provider kind has its own table, indexed directly by the enumerator's value, and
// compile-time checks keep the rows in enumeration order.
struct KeyErrorRow {
  KeyProviderError kind;
  ErrorCode code;
};
constexpr std::array<KeyErrorRow, 4> KEY_ERROR_TABLE = {{
    {KeyProviderError::not_found, ErrorCode::key_not_found},
    {KeyProviderError::access_denied, ErrorCode::key_access_denied},
    {KeyProviderError::unavailable, ErrorCode::key_provider_unavailable},
    {KeyProviderError::other, ErrorCode::key_provider_error},
}};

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

using internal::covers_in_order;
// Swapping two rows stops the build instead of silently reporting the wrong code: access_denied
// sits in row 1 here, so its value must be 1.
static_assert(covers_in_order(KEY_ERROR_TABLE, &KeyErrorRow::kind), "KEY_ERROR_TABLE must follow KeyProviderError");
static_assert(covers_in_order(TOKEN_ERROR_TABLE, &TokenErrorRow::kind),
              "TOKEN_ERROR_TABLE must follow TokenProviderError");

}  // namespace

PrivacyError from_key_provider_error(KeyProviderError kind, std::string path) {
  const ErrorCode code = KEY_ERROR_TABLE[static_cast<std::size_t>(kind)].code;
  return key_error(code, std::move(path), default_message(code));
}

// Carries no path, unlike the key version: a batch call fails as a whole, so no single
// configuration entry can be named.
PrivacyError from_token_provider_error(TokenProviderError kind) {
  const ErrorCode code = TOKEN_ERROR_TABLE[static_cast<std::size_t>(kind)].code;
  return key_error(code, std::nullopt, default_message(code));
}

}  // namespace quilbay
