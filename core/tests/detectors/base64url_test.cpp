// Canonical unpadded URL-safe Base64 decoding: each byte string has exactly one accepted text.
#include "detectors/base64url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quilbay::detectors::internal {
namespace {

struct Case {
  std::string_view text;
  std::optional<std::string> bytes;
};

const Case CASES[] = {
    {"", std::string()},
    {"Zg", std::string("f")},
    {"Zm8", std::string("fo")},
    {"Zm9v", std::string("foo")},
    {"-_-_", std::string("\xFB\xFF\xBF")},  // the two URL-safe letters
    {"AA", std::string(1, '\0')},
    {"Zm9vYmFyYg", std::string("foobarb")},  // whole groups, then a partial one
    {"Zm9vYmFyYmE", std::string("foobarba")},
    // Non-canonical or foreign forms.
    {"Zh", std::nullopt},     // leftover bits in the last character
    {"Zm9", std::nullopt},    // leftover bits with two bytes
    {"Zm9vY", std::nullopt},  // a dangling sixth bit group cannot form a byte
    {"Zg==", std::nullopt},   // padding
    {"Zm=v", std::nullopt},   // padding in the middle
    {"+/+/", std::nullopt},   // the standard alphabet's letters
    {"Zm 9v", std::nullopt},
    {"Zm9vY.Fy", std::nullopt},  // a foreign character in a later group
    {"Zm9v\xC3\xA9", std::nullopt},
};

TEST(Base64Url, DecodesOnlyCanonicalText) {
  for (const auto& c : CASES) EXPECT_EQ(decode_base64url(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace quilbay::detectors::internal
