// Provider failures become the errors of their kind: key errors at the selector's path, token
// errors without one.
#include "quilbay/manager/providers.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quilbay {
namespace {

TEST(KeyProviderErrors, MapToTheirCodesAtTheSelectorPath) {
  struct Case {
    KeyProviderError kind;
    ErrorCode code;
    std::string_view message;
  };
  const Case cases[] = {
      {KeyProviderError::not_found, ErrorCode::key_not_found, "key provider could not find the requested key"},
      {KeyProviderError::access_denied, ErrorCode::key_access_denied, "key provider denied access to the requested key"},
      {KeyProviderError::unavailable, ErrorCode::key_provider_unavailable, "key provider is temporarily unavailable"},
      {KeyProviderError::other, ErrorCode::key_provider_error, "key provider could not resolve the requested key"},
  };
  for (const auto& c : cases) {
    const PrivacyError e = from_key_provider_error(c.kind, "/overrides/EMAIL/key_ref");
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.path, "/overrides/EMAIL/key_ref");
    EXPECT_FALSE(e.reason.has_value());
  }
}

TEST(TokenProviderErrors, MapToTheirCodesWithoutPath) {
  struct Case {
    TokenProviderError kind;
    ErrorCode code;
    std::string_view message;
  };
  const Case cases[] = {
      {TokenProviderError::not_found, ErrorCode::token_not_found, "token was not found"},
      {TokenProviderError::expired, ErrorCode::token_expired, "token has expired"},
      {TokenProviderError::access_denied, ErrorCode::token_access_denied, "token access was denied"},
      {TokenProviderError::unavailable, ErrorCode::token_provider_unavailable, "token provider is temporarily unavailable"},
      {TokenProviderError::other, ErrorCode::token_provider_error, "token provider could not complete the request"},
  };
  for (const auto& c : cases) {
    const PrivacyError e = from_token_provider_error(c.kind);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_FALSE(e.path.has_value());
    EXPECT_FALSE(e.reason.has_value());
  }
}

}  // namespace
}  // namespace quilbay
