// Documents: what the Python layer cannot reach — texts nested far beyond what its json module
// will write, the writer on values of any depth, and the agreement between the reader's checks
// and the leaf walk's checks on the same values.
#include "quilbay/structured/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/matchers.h"

namespace quilbay::structured {
namespace {

using ::quilbay::testing::IsError;

std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Builds the value without nlohmann's recursive constructors.
Json nested_arrays(std::size_t depth) {
  Json root = Json::array();
  Json* innermost = &root;
  for (std::size_t i = 1; i < depth; ++i) {
    innermost->push_back(Json::array());
    innermost = &innermost->back();
  }
  return root;
}

TEST(Document, MillionLevelsAreRefusedNotFollowed) {
  constexpr std::size_t DEPTH = 1'000'000;
  const struct {
    const char* name;
    std::string text;
  } CASES[] = {
      {"arrays", nested(DEPTH, "[", "", "]")},
      {"objects", nested(DEPTH, R"({"a":)", "1", "}")},
      {"unterminated", nested(DEPTH, "[", "", "")},
  };
  for (const auto& c : CASES) {
    auto parsed = parse_document_json(c.text);
    EXPECT_THAT(parsed, IsError(ErrorCode::invalid_configuration, ErrorReason::invalid_type)) << c.name;
    if (!parsed) EXPECT_EQ(parsed.error().path, "/data") << c.name;
  }
}

TEST(Document, WriterAndLeafWalkHandleAnyDepth) {
  constexpr std::size_t DEPTH = 200'000;
  const Json deep = nested_arrays(DEPTH);
  EXPECT_EQ(write_document_json(deep), nested(DEPTH, "[", "", "]"));
  EXPECT_THAT(leaves(deep), IsError(ErrorCode::invalid_configuration, ErrorReason::invalid_type));
}

// The reader refuses while parsing and the leaf walk refuses while walking; both must draw the
// line in the same place.
TEST(Document, ReaderAndLeafWalkAgree) {
  const struct {
    std::string text;
    bool accepted;
  } CASES[] = {
      {nested(127, "[", "", "]"), true},
      {nested(128, "[", "", "]"), false},
      {nested(126, R"({"k":)", R"(["x"])", "}"), true},
      {nested(127, R"({"k":)", R"(["x"])", "}"), false},
      {"[9007199254740991,-9007199254740991,0.5,123.25]", true},
      {"[9007199254740992]", false},
      {"[9007199254740993]", false},
      {"[-9007199254740993]", false},
      {"[18446744073709551615]", false},
      {"[1e16]", false},
      {"[1.0e300]", false},
      {"[1e400]", false},
      {"{}", true},
      {"\"root string\"", false},
      {"3", false},
      {"null", false},
  };
  for (const auto& c : CASES) {
    const std::string label = c.text.substr(0, 40);
    const auto parsed = parse_document_json(c.text);
    EXPECT_EQ(parsed.has_value(), c.accepted) << label;
    const Json plain = Json::parse(c.text, nullptr, /*allow_exceptions=*/false);
    if (!plain.is_discarded()) EXPECT_EQ(leaves(plain).has_value(), c.accepted) << label;
  }
}

TEST(Document, WrittenTextReadsBackAsTheSameValue) {
  const std::string text =
      R"({"b":[1,-2,0.5,1.0,true,null,"q\"\\\n\t\u0001é€"],"a":{"":"","~/":[]},"c":18446744073709551615})";
  const Json value = Json::parse(text);
  const std::string written = write_document_json(value);
  const Json again = Json::parse(written);
  EXPECT_EQ(again, value);
  EXPECT_TRUE(again["b"][3].is_number_float());
  EXPECT_EQ(written.find(' '), std::string::npos);
  EXPECT_EQ(written, value.dump());
}

}  // namespace
}  // namespace quilbay::structured
