// Matchers for Result values: IsOkAndHolds(m) and IsError(code, reason).
#ifndef QUILBAY_TESTING_MATCHERS_H_
#define QUILBAY_TESTING_MATCHERS_H_

#include <gmock/gmock.h>

#include <optional>

#include "quilbay/errors/privacy_error.h"

namespace quilbay::testing {

MATCHER_P(IsOkAndHolds, matcher, "") {
  // The state is tested first because the value may be read only on success and the error only on
  // failure.
  if (!arg.has_value()) {
    *result_listener << "which is an error: " << error_code_name(arg.error().code);
    return false;
  }
  return ::testing::ExplainMatchResult(matcher, *arg, result_listener);
}

MATCHER_P2(IsError, code, reason, "") {
  if (arg.has_value()) {
    *result_listener << "which holds a value";
    return false;
  }
  const auto& e = arg.error();
  *result_listener << "which is " << error_code_name(e.code) << "/"
                   << (e.reason ? error_reason_name(*e.reason) : std::string_view("-"));
  // A `reason` of `std::nullopt` demands an error without a reason; it does not mean that any
  // reason will do. The conversion lets callers pass either form. The error's path is not
  // compared.
  return e.code == code && e.reason == std::optional<ErrorReason>(reason);
}

}  // namespace quilbay::testing

#endif  // QUILBAY_TESTING_MATCHERS_H_
