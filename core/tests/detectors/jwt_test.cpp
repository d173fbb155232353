// JWT segments: which decoded segments count as JSON objects, agreement between the object reader
// and the validity check on the header's "alg", and hostile nesting.
#include <gtest/gtest.h>

#include <string>

#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::jwt {
namespace {

std::string encode(std::string_view bytes) {
  static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += ALPHABET[(buffer >> bits) & 63];
    }
  }
  if (bits > 0) out += ALPHABET[(buffer << (6 - bits)) & 63];
  return out;
}

const std::string PAYLOAD = encode(R"({"sub":"1"})");
const std::string SIGNATURE = encode("signature");

struct Header {
  std::string_view json;
  bool is_object;
  bool has_alg;  // a non-empty string "alg" member at the top level
};

const Header HEADERS[] = {
    {R"({"alg":"HS256"})", true, true},
    {" \t\r\n{\"alg\":\"HS256\"}\n", true, true},  // JSON white space around the object
    {R"({"alg":"HS256","alg":1})", true, false},    // the last duplicate counts
    {R"({"alg":1,"alg":"HS256"})", true, true},
    {R"({"alg":""})", true, false},
    {R"({"alg":["HS256"]})", true, false},
    {R"({"x":{"alg":"HS256"}})", true, false},  // nested "alg" is not the header's
    {R"({"typ":"JWT"})", true, false},
    {"{}", true, false},
    {"[1]", false, false},
    {R"("alg")", false, false},
    {R"({"alg":"HS256"} x)", false, false},  // trailing text
    {R"({"alg":"HS256",})", false, false},
    {"{\"alg\":\"\xFF\"}", false, false},  // not UTF-8
    {"", false, false},
};

TEST(Jwt, ObjectAndValidAgreeOnHeaders) {
  for (const auto& h : HEADERS) {
    const std::string segment = encode(h.json);
    EXPECT_EQ(object(segment).has_value(), h.is_object) << h.json;
    EXPECT_EQ(valid(segment + "." + PAYLOAD + "." + SIGNATURE), h.has_alg) << h.json;
  }
}

TEST(Jwt, ObjectRejectsNonCanonicalSegments) {
  const std::string canonical = encode("{}");  // "e30"
  ASSERT_TRUE(object(canonical));
  EXPECT_FALSE(object(canonical + "="));
  EXPECT_FALSE(object("e31"));  // same bytes, non-zero leftover bits
  EXPECT_FALSE(object("e3+"));
}

TEST(Jwt, DeepNestingNeitherOverflowsNorCounts) {
  const std::size_t depth = 200'000;
  const std::string nested = R"({"alg":"HS256","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  const std::string header = encode(nested);
  EXPECT_TRUE(object(header));
  EXPECT_TRUE(valid(header + "." + PAYLOAD + "." + SIGNATURE));
  const std::string unclosed = encode(R"({"alg":"HS256","x":)" + std::string(depth, '['));
  EXPECT_FALSE(object(unclosed));
  EXPECT_FALSE(valid(unclosed + "." + PAYLOAD + "." + SIGNATURE));
}

}  // namespace
}  // namespace quilbay::detectors::jwt
