// JWT segments: which decoded segments count as JSON objects, agreement between the object reader
// and the validity check on the header's "alg", and hostile nesting.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

// Random JSON-like segment text: mostly well-formed values built from pieces at the edges of what
// a reader must get right (escapes, surrogates, non-ASCII, number forms, duplicate "alg"),
// sometimes with one byte dropped, doubled or replaced.
class SegmentText {
 public:
  explicit SegmentText(unsigned seed) : rng_(seed) {}

  // A header starts with an "alg" member more often than not, so that many tokens are valid.
  std::string next(bool header) {
    std::string body = object(0);
    if (header && !chance(4))
      body.insert(1, pick({R"("alg":"HS256")", R"("alg":"none")"}) + (body.size() > 2 ? "," : ""));
    std::string text = pick({"", " ", "\n"}) + body + pick({"", "", " ", "\r\n", " x"});
    if (chance(8) && !text.empty()) {
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng_);
      switch (std::uniform_int_distribution<int>(0, 2)(rng_)) {
        case 0: text.erase(at, 1); break;
        case 1: text.insert(at, 1, text[at]); break;
        default: text[at] = pick({"\"", ",", "}", "\\", "\x7f"})[0]; break;
      }
    }
    return text;
  }

 private:
  bool chance(int one_in) { return std::uniform_int_distribution<int>(0, one_in - 1)(rng_) == 0; }
  std::string pick(std::initializer_list<std::string_view> options) {
    const auto k = std::uniform_int_distribution<std::size_t>(0, options.size() - 1)(rng_);
    return std::string(*(options.begin() + static_cast<std::ptrdiff_t>(k)));
  }

  std::string value(int depth) {
    switch (std::uniform_int_distribution<int>(0, depth > 3 ? 2 : 4)(rng_)) {
      case 0: return pick({R"("HS256")", R"("none")", R"("")", R"("a\"b\/")", R"("\u00e9")", R"("\ud83d\ude00")",
                           "\"\xc3\xa9\"", "\"\x01\"", R"("\x")"});
      case 1: return pick({"0", "-0", "12", "-1.50", "1e5", "01", "1.", "123456789012345678901234567890", "-"});
      case 2: return pick({"true", "false", "null", "nul"});
      case 3: return object(depth + 1);
      default: {
        std::string array = "[";
        for (int n = std::uniform_int_distribution<int>(0, 3)(rng_); n > 0; --n)
          array += value(depth + 1) + (n > 1 ? "," : "");
        return array + "]";
      }
    }
  }

  std::string object(int depth) {
    std::string text = "{";
    for (int n = std::uniform_int_distribution<int>(0, 2)(rng_); n > 0; --n)
      text += pick({R"("alg")", R"("alg")", R"("typ")", R"("\u0061lg")", R"("")"}) + pick({":", " : "}) + value(depth) +
              (n > 1 ? "," : "");
    return text + "}";
  }

  std::mt19937 rng_;
};

// valid() reads plain segments itself and hands the rest to the general JSON parser; either way
// it must agree with the rules applied to what object() makes of the segments.
TEST(Jwt, ValidAgreesWithTheRulesOverObject) {
  SegmentText segments(7);
  const std::string signatures[] = {"", SIGNATURE, "x"};  // "x" does not decode
  int tokens_valid = 0;
  for (int k = 0; k < 20000; ++k) {
    const std::string header = encode(segments.next(true));
    const std::string payload = encode(segments.next(false));
    const std::string& signature = signatures[k % 3];
    const auto head = object(header);
    const auto alg = head ? head->find("alg") : Json::const_iterator();
    const bool alg_nonempty = head && alg != head->end() && alg->is_string() && !alg->get<std::string>().empty();
    const bool alg_none = alg_nonempty && alg->get<std::string>() == "none";
    const bool expected = alg_nonempty && object(payload).has_value() && alg_none == signature.empty() &&
                          signature != "x";
    tokens_valid += expected;
    ASSERT_EQ(valid(header + "." + payload + "." + signature), expected) << header << "." << payload;
  }
  EXPECT_GT(tokens_valid, 1000);  // the table must reach the accepting side too
}

}  // namespace
}  // namespace quilbay::detectors::jwt
