// Canonical token literals: build -> parse round trips, every rejection rule, and how the strict
// parse differs from the existing-token scan.
#include "quilbay/tokens/token_literal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/matchers.h"

namespace quilbay {
namespace {

// "QBTOKENv1(<size>):<body>" with the length field matching whatever body the test wants.
std::string v1_literal(const std::string& body) {
  // The length counts the bytes of the body as given. It is correct by construction, so a rejected
  // literal fails because of its components and not its length.
  return std::string(TOKEN_V1_PREFIX) + std::to_string(body.size()) + "):" + body;
}

// The body has 12 bytes: 4, 3 and 3 characters with two dots. With the 14 bytes of
// "QBTOKENv1(12):" the literal ends at byte 26.
constexpr std::string_view REF_V1_PAYLOAD = "QBTOKENv1(12):cmVm.djE.AP8";  // "ref", "v1", "\0\xff"

TEST(TokenLiteral, BuildsTheDocumentedLayout) {
  // The payload needs its explicit size of 2; without it the string would end at the leading zero
  // byte. It also shows that a payload need not be text.
  EXPECT_EQ(build_token_literal("ref", "v1", std::string("\0\xff", 2)), REF_V1_PAYLOAD);
  auto token = parse_token_at(REF_V1_PAYLOAD, 0);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(*token, (ParsedToken{"ref", "v1", std::string("\0\xff", 2), std::string(REF_V1_PAYLOAD), 0, 26}));
}

// Random UTF-8 text made from a pool that mixes widths and white space, never blank.
std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> POOL = {"a", "Z", "0", "-", ".", " ", "\t", "é", "€", "\u3000", "𝄞", "~"};
  std::uniform_int_distribution<std::size_t> pick(0, POOL.size() - 1), length(0, 12);
  // The leading "x" keeps the text from being blank, which matters because a reference or version
  // that decodes to white space alone is rejected. White space later in the text is allowed.
  std::string out = "x";
  for (std::size_t n = length(rng); n > 0; --n) out += POOL[pick(rng)];
  return out;
}

std::string random_bytes(std::mt19937& rng) {
  // The length starts at 1 because an empty component does not parse. Any byte value may occur,
  // since the payload, unlike the reference and version, is not required to be UTF-8.
  std::uniform_int_distribution<int> byte(0, 255), length(1, 40);
  std::string out;
  for (int n = length(rng); n > 0; --n) out += static_cast<char>(byte(rng));
  return out;
}

TEST(TokenLiteral, RoundTripsRandomComponents) {
  // The fixed seed gives the same sequence of components on each run with the same library, so a
  // failing `i` can be reproduced.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 500; ++i) {
    const std::string ref = random_text(rng), version = random_text(rng), payload = random_bytes(rng);
    const std::string literal = build_token_literal(ref, version, payload);
    // The first "):" ends the length field, because nothing but digits stands between the prefix
    // and it.
    const std::size_t colon = literal.find("):");
    // The body starts two bytes after `colon`. For the 26-byte sample literal `colon` is 12, and
    // 26 - 12 - 2 gives the 12 written in the header.
    EXPECT_EQ(literal.substr(TOKEN_V1_PREFIX.size(), colon - TOKEN_V1_PREFIX.size()),
              std::to_string(literal.size() - colon - 2));

    // Embedded in text, back to back with another literal, and followed directly by letters.
    const std::string text = "é " + literal + literal + "abc";
    // The letters "abc" could belong to the encoded payload, so the end of the second literal can
    // be told from the length field alone.
    auto tokens = parse_tokens(text);
    ASSERT_TRUE(tokens.has_value()) << i;
    ASSERT_EQ(tokens->size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      const ParsedToken& t = (*tokens)[k];
      EXPECT_EQ(t.token_ref, ref);
      EXPECT_EQ(t.resolved_version, version);
      EXPECT_EQ(t.payload, payload);
      EXPECT_EQ(t.token, literal);
      // "é " takes 3 bytes, and the second literal starts exactly where the first one ends.
      EXPECT_EQ(t.start, 3 + k * literal.size());
      EXPECT_EQ(t.end, t.start + literal.size());
    }
  }
}

// For a valid case `component` is also the expected result of encoding the decoded bytes again.
struct ComponentCase {
  std::string_view component;
  bool valid;
  std::string_view why;
};

TEST(TokenLiteral, DecodesOnlyCanonicalComponents) {
  // Two characters carry 12 bits for one byte and leave 4 over; three carry 18 bits for two bytes
  // and leave 2. The spare bits must be zero: "E" has value 4 and ends "djE" properly, while "F"
  // is 5 and leaves a 1. A fifth character, as in "cmVmA", holds 6 bits and cannot form a byte.
  const ComponentCase cases[] = {
      {"cmVm", true, "full quantum"},
      {"djE", true, "two bytes, zero leftover bits"},
      {"_w", true, "URL-safe alphabet"},
      {"", false, "empty"},
      {"djE=", false, "padding"},
      {"djF", false, "non-zero leftover bits a lenient decoder would drop"},
      {"_x", false, "non-zero leftover bits, one byte"},
      {"cmVmA", false, "dangling character"},
      {"cm+m", false, "standard-alphabet character"},
      {"cm/m", false, "standard-alphabet character"},
      {"cm m", false, "space"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_canonical_component(c.component);
    EXPECT_EQ(decoded.has_value(), c.valid) << c.why;
    // Encoding has to give back the same characters, which shows that each byte string has one
    // accepted spelling.
    if (c.valid) EXPECT_EQ(encode_base64url(*decoded), c.component) << c.why;
    if (!c.valid) EXPECT_THAT(decoded, testing::IsError(ErrorCode::invalid_token, std::nullopt)) << c.why;
  }
}

// Exactly the components that re-encode to themselves decode, whatever the characters.
TEST(TokenLiteral, DecodesIffReencodingReproducesTheComponent) {
  std::mt19937 rng(99);
  // The first 64 characters stand in alphabet order, so the index of a character is its value.
  // "AQgw" is repeated because those values, 0, 16, 32 and 48, leave all spare bits zero, which
  // makes valid endings more frequent. The last four characters are not in the alphabet.
  // Reordering the start would break the reference check below.
  const std::string_view chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_AQgw=+/.";
  // Lengths from 0 to 9 cover the empty component and every remainder modulo 4.
  std::uniform_int_distribution<std::size_t> pick(0, chars.size() - 1), length(0, 9);
  for (int i = 0; i < 20000; ++i) {
    std::string component;
    for (std::size_t n = length(rng); n > 0; --n) component += chars[pick(rng)];
    auto decoded = decode_canonical_component(component);
    // The order of the conditions matters: the lambda reads the last character, so it may run only
    // once the component is known not to be empty. A remainder of 1 is ruled out before it as
    // well.
    const bool canonical = component.find_first_of("=+/.") == std::string::npos && component.size() % 4 != 1 &&
                           !component.empty() && [&] {
                             // Reference check, independent of the decoder: the last character's
                             // unused low bits are zero.
                             const std::size_t v = chars.find(component.back());
                             // With remainder 2 the low 4 bits must be zero, with remainder 3 the
                             // low 2 bits. "_x" ends in value 49, and 49 % 16 is 1, so it is not
                             // canonical; "djE" ends in 4, and 4 % 4 is 0.
                             return component.size() % 4 == 0 || (component.size() % 4 == 2 ? v % 16 : v % 4) == 0;
                           }();
    EXPECT_EQ(decoded.has_value(), canonical) << component;
    if (decoded) EXPECT_EQ(encode_base64url(*decoded), component);
  }
}

// `text` owns its characters because several cases are joined from temporary strings, which a view
// would outlive.
struct RejectCase {
  std::string text;
  ErrorCode code;
  std::string_view why;
};

TEST(TokenLiteral, RejectsMalformedLiterals) {
  const std::string valid(REF_V1_PAYLOAD);
  // Cases built with `v1_literal` have a correct length and fail in the body. Those with a
  // written-out "(12)" isolate the header, apart from the one ending in "é": its twelfth byte is
  // the first of that character's two. The length 18446744073709551615 fits 64 bits, but adding it
  // to the start of the body would wrap, so the bound must be tested without that sum.
  const RejectCase cases[] = {
      // Version field.
      {"QBTOKENv", ErrorCode::invalid_token, "prefix at the end of the text"},
      {"QBTOKENv(12):cmVm.djE.AP8", ErrorCode::invalid_token, "no version digits"},
      {"QBTOKENv1 and more text", ErrorCode::invalid_token, "no opening parenthesis"},
      {"QBTOKENvx(12):cmVm.djE.AP8", ErrorCode::invalid_token, "non-digit version"},
      {"QBTOKENv1a(12):cmVm.djE.AP8", ErrorCode::invalid_token, "digits then a letter"},
      {"QBTOKENv2(12):cmVm.djE.AP8", ErrorCode::unsupported_token_version, "version 2"},
      {"QBTOKENv01(12):cmVm.djE.AP8", ErrorCode::unsupported_token_version, "leading zero in the version"},
      {"QBTOKENv2(", ErrorCode::unsupported_token_version, "version decides before anything after it"},
      // Length field.
      {"QBTOKENv1():cmVm.djE.AP8", ErrorCode::invalid_token, "no length digits"},
      {"QBTOKENv1(012):cmVm.djE.AP8", ErrorCode::invalid_token, "leading zero in the length"},
      {"QBTOKENv1(12)cmVm.djE.AP8", ErrorCode::invalid_token, "no colon"},
      {"QBTOKENv1(1x2):cmVm.djE.AP8", ErrorCode::invalid_token, "letter inside the length"},
      {"QBTOKENv1(13):cmVm.djE.AP8", ErrorCode::invalid_token, "length runs past the text"},
      {"QBTOKENv1(18446744073709551615):cmVm.djE.AP8", ErrorCode::invalid_token, "largest length: end overflows"},
      {"QBTOKENv1(18446744073709551616):cmVm.djE.AP8", ErrorCode::invalid_token, "length does not fit a word"},
      {"QBTOKENv1(0):", ErrorCode::invalid_token, "empty body"},
      // Body.
      {v1_literal("cmVm.djE=.AP8"), ErrorCode::invalid_token, "padding in a component"},
      {v1_literal("cmVm.djE.AP8.YQ"), ErrorCode::invalid_token, "fourth component"},
      {v1_literal("cmVm.djE"), ErrorCode::invalid_token, "two components"},
      {v1_literal("cmVm..AP8"), ErrorCode::invalid_token, "empty component"},
      {v1_literal("cmVm.djF.AP8"), ErrorCode::invalid_token, "non-zero leftover bits"},
      {v1_literal("cmVm.ICA.AP8"), ErrorCode::invalid_token, "version decodes to spaces"},
      {v1_literal("ICA.djE.AP8"), ErrorCode::invalid_token, "reference decodes to spaces"},
      {v1_literal("_w.djE.AP8"), ErrorCode::invalid_token, "reference is not UTF-8"},
      {"QBTOKENv1(12):cmVm.djE.AP" "é", ErrorCode::invalid_token, "body ends inside a character"},
      // First malformed occurrence decides, whatever follows.
      {"QBTOKENv2( then " + valid, ErrorCode::unsupported_token_version, "unsupported before a valid literal"},
      {valid + " QBTOKENv2(", ErrorCode::unsupported_token_version, "unsupported after a valid literal"},
      {"QBTOKENvx( QBTOKENv2(", ErrorCode::invalid_token, "invalid before unsupported"},
  };
  // One bad occurrence fails the whole text, even if a valid literal stands before or after it,
  // and the code reported is that of the first bad one.
  for (const auto& c : cases) {
    auto parsed = parse_tokens(c.text);
    EXPECT_THAT(parsed, testing::IsError(c.code, std::nullopt)) << c.why;
    if (!parsed) EXPECT_FALSE(parsed.error().path.has_value()) << c.why;
  }
}

// The scan returns its tokens directly and has no way to report an error: what it cannot parse is
// treated as ordinary text. `parse_tokens` is run on the same text to show the difference.
TEST(TokenLiteral, ExistingTokenScanSkipsWhatRestorationRejects) {
  const std::string valid(REF_V1_PAYLOAD);
  struct ScanCase {
    std::string text;
    // The expected byte offset of each literal the scan finds, in text order.
    std::vector<std::size_t> starts;
    bool restorable;  // whether parse_tokens accepts the same text
    std::string_view why;
  };
  // The valid literal has 26 bytes, so the second of the pair starts at 2 + 26 = 28. In the "(40)"
  // case just 32 bytes follow the header, so the outer literal fails; the scan goes on behind its
  // prefix and finds the inner one at 14. Skipping the claimed length would lose it.
  const ScanCase cases[] = {
      {"no literal here", {}, true, "plain text"},
      {"a " + valid + valid + "b", {2, 28}, true, "back to back"},
      {"QBTOKENv2(12):cmVm.djE.AP8 " + valid, {27}, false, "other versions are text"},
      {"QBTOKENvx " + valid, {10}, false, "malformed prefix is text"},
      {"QBTOKENv1(" + valid, {10}, false, "resumes just after the failed prefix"},
      {"QBTOKENv1(40):" + valid + "......", {14}, false, "finds a literal inside a failed body"},
      {valid + "QBTOKENv1(5):", {0}, false, "trailing fragment ignored"},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> starts;
    for (const auto& token : scan_existing_tokens(c.text)) starts.push_back(token.start);
    EXPECT_EQ(starts, c.starts) << c.why;
    // A text can yield literals in the scan and still not be restorable, so finding some says
    // nothing about whether a restore will succeed.
    EXPECT_EQ(parse_tokens(c.text).has_value(), c.restorable) << c.why;
  }
}

}  // namespace
}  // namespace quilbay
