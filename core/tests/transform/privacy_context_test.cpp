// The request context: one non-blank "scope", checked strictly.
#include "quilbay/transform/privacy_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/matchers.h"

namespace quilbay {
namespace {

using testing::IsError;
using testing::IsOkAndHolds;

// Exercises parse_privacy_context on parsed JSON: a valid scope comes back with its surrounding
// spaces intact, and each malformed context is refused with a set reason, path and message.
TEST(PrivacyContext, ScopeIsReturnedUnchanged) {
  EXPECT_THAT(parse_privacy_context(Json::parse(R"({"scope": " tenant-1 "})")), IsOkAndHolds(std::string(" tenant-1 ")));
}

TEST(PrivacyContext, RejectsMalformedContexts) {
  struct Case {
    const char* json;
    ErrorReason reason;
    std::string_view path;
    std::string_view message;
  };
  // Where two faults compete, the unknown field wins: {"a/b": 1} also lacks scope but is reported
  // for its extra member, with the slash escaped as ~1 in the path. A null scope counts as a wrong
  // type, not as missing, and an absent one is named by the path it would have had.
  const Case cases[] = {
      {R"(["scope"])", ErrorReason::invalid_type, "/context", "context must be an object"},
      {R"({"scope": "s", "x": 1})", ErrorReason::unknown_field, "/context/x", "configuration contains an unknown field"},
      {R"({"a/b": 1})", ErrorReason::unknown_field, "/context/a~1b", "configuration contains an unknown field"},
      {R"({})", ErrorReason::missing_field, "/context/scope", "token operations require scope"},
      {R"({"scope": null})", ErrorReason::invalid_type, "/context/scope", "scope must be a string"},
      {R"({"scope": "  "})", ErrorReason::empty_value, "/context/scope", "scope must not be empty or whitespace-only"},
      {R"({"scope": ""})", ErrorReason::empty_value, "/context/scope", "scope must not be empty or whitespace-only"},
  };
  for (const auto& c : cases) {
    auto scope = parse_privacy_context(Json::parse(c.json));
    EXPECT_THAT(scope, IsError(ErrorCode::invalid_configuration, c.reason)) << c.json;
    // A context accepted by mistake has already failed the expectation above and holds no error to
    // read.
    if (scope) continue;
    EXPECT_EQ(scope.error().path, c.path) << c.json;
    EXPECT_EQ(scope.error().message, c.message) << c.json;
  }
}

}  // namespace
}  // namespace quilbay
