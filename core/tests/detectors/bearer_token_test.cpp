// The header-value rules of bearer tokens, which the structured scan applies to single values:
// scheme word, separators, the token alphabet and "=" padding.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::bearer_token {
namespace {

using Range = std::optional<std::pair<std::size_t, std::size_t>>;

struct Case {
  std::string_view value;
  Range range;
};

const Case CASES[] = {
    {"Bearer abc", std::pair{7u, 10u}},
    {"  bEaReR   abc==  ", std::pair{11u, 16u}},  // padding kept, trailing blanks dropped
    {"\tBearer abc\t", std::pair{8u, 11u}},
    {"Bearer a-._~+/Z9", std::pair{7u, 16u}},  // the whole token alphabet
    // No token.
    {"", std::nullopt},
    {"Bearer", std::nullopt},
    {"Bearer ", std::nullopt},
    {"Bearer ==", std::nullopt},     // nothing but padding
    {"Bearer\tabc", std::nullopt},   // the scheme must be followed by a space
    {"Bearer \tabc", std::nullopt},  // only spaces separate scheme and token
    {"Bearerabc", std::nullopt},
    {"Bearer abc def", std::nullopt},
    {"Bearer a=b", std::nullopt},  // "=" only as trailing padding
    {"Bearer ab\xC3\xA9", std::nullopt},
    {"Basic dXNlcjpwYXNz", std::nullopt},
};

TEST(BearerToken, TokenRangeOfHeaderValues) {
  for (const auto& c : CASES) EXPECT_EQ(token_range(c.value), c.range) << c.value;
}

TEST(BearerToken, HeaderValueOffsetsAreRelativeToTheValue) {
  Candidates out;
  detect_header_value(" Bearer tok==", out);
  detect_header_value("Basic tok", out);
  EXPECT_EQ(out, (Candidates{{8, 13, Label::BEARER_TOKEN}}));
}

}  // namespace
}  // namespace quilbay::detectors::bearer_token
