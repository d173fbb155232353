// The detectors that search with a pattern skip ahead to where a match can start, or evaluate the
// pattern by hand, instead of searching from every resume point. These tests hold them to the
// plain walk: successive non-overlapping matches of the pattern over the whole text, each search
// resuming at the end of the previous match. The texts are glued at random from pieces that sit
// at the edges of each pattern, including multi-byte look-alikes of digits, spaces and letters.
// The skip loops of the byte scanners are held to their one-byte-at-a-time definitions.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "detectors/byte_search.h"
#include "detectors/contact_patterns.h"
#include "detectors/keyword_value.h"
#include "detectors/number_checks.h"
#include "detectors/text_rules.h"
#include "internal/unicode.h"
#include "quilbay/detectors/detectors.h"
#include "plain_walks.h"

namespace quilbay::detectors {
namespace {

std::vector<std::string> random_texts(const std::vector<std::string_view>& pieces, int count, unsigned seed,
                                      int max_pieces = 40) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, max_pieces);
  std::vector<std::string> texts;
  for (int k = 0; k < count; ++k) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += pieces[piece(rng)];
    texts.push_back(std::move(text));
  }
  return texts;
}

// Digits, separators and parentheses, ASCII and not: U+00A0 and U+3000 are white space, U+1680 is
// white space outside the blocks known to hold no digits, U+FF11, U+0663 and U+1D7CE are digits.
const std::vector<std::string_view> PHONE_PIECES = {
    "0", "1", "2", "5", "9", "+", "(", ")", " ", ".", "-", "\t", "\n", "a", "x", "\u00a0", "\u3000", "\u1680",
    "\uff11", "\u0663", "\U0001d7ce", "\u00e9", "\u65e5", "555", "234", "5678", "+1 ", "(555) ", "1-800-",
    "+44 20 7946 0958", "12345678901234567"};

const std::vector<std::string_view> EMAIL_PIECES = {
    "a", "B", "z9", ".", "..", "@", "@@", "-", "_", "+", "'", "\"", " ", ",", "example", "com", "co", "x", "c0m",
    "\u017f", "\u212a", "\u00e9", "a-", "-a", "1",
    std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),  // a 63-byte label
    "john.doe", "@example.com", "@a.b.c", "@a-.co", "@-a.co", "@a--b.co2", ".co.", "x.y.zz",
    std::string_view("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb."),  // a 64-byte label
    "@a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.aa"};  // more labels than tracked

const std::vector<std::string_view> KEYWORD_PIECES = {
    "NPI", "npi", "nPi", "National", "national", "Provider", "Identifier", "ABA", "aba", "routing", "Routing", "number",
    " ", "\t", "\u00a0", "\u202f", "\u2003", ":", "#", "-", "1234567893", "021000021", "12", "0", "x", "database",
    "NPIs", "\u017f"};

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\x";
      out += HEX[b >> 4];
      out += HEX[b & 15];
    }
  }
  return out;
}

// Every start word of the German rows whole, cut short and in other cases, keyword tails, values
// with and without their inner separators and near values, and the separators including the
// multi-byte ones. The rows are read by hand, so every spelling and value shape needs its cases.
const std::vector<std::string_view> GERMAN_PIECES = {
    "DE", "de", "D", "d", "PLZ", "plz", "Pl", "Steuer", "STEUER-", "ID", "Id", "IdNr", "idnr.", "Tax", "tax-",
    "Steueridentifikationsnummer", "Identifikationsnummer", "Rentenversicherungsnummer", "Sozialversicherungsnummer",
    "RVNR", "svnr", "Passnummer", "Reisepass", "reisepassnummer", "Passport", "No.", "Number", "Aufenthaltstitel",
    "Aufenthaltserlaubnis", "Residence", "Permit", "eAT", "AT", "at", " ", "\t", "\u00a0", "\u202f", "\u2003", ":",
    "#", "-", ".", "0", "1", "12", "345", "10115", "123456789", "89370400440532013000", "C01X00T47", "A", "x", "\u00e9",
    "\u017f", "\u212a", "\uff11", "der ", "die ", "Ende", "No", "no", "nummer", "NUMBER", "permit", "Id", "IDNR.",
    "12 345 678 901", "12345678901", "12\u00a0345\u202f678 901", "12 345678 A 123", "12345678A123", "AT1234567",
    "at 1234567", "X12345678", "DE 10115", "D-10115", "PLZ:10115", "plz-", "DE-", "DE123456789", "de 123456789",
    "DE89 3704 0044 0532 0130 00", "1234", "12345678", "1234567", "123", "\u00a0\u00a0"};

// Without the non-ASCII pieces, the walk takes its ASCII-only shortcuts everywhere.
const std::vector<std::string_view> ASCII_PHONE_PIECES = {
    "0", "1", "2", "5", "9", "+", "(", ")", " ", ".", "-", "\t", "\n", "a", "555", "234", "5678", "+1 ", "(555) ",
    "1-800-", "+44 20 7946 0958", "12345678901234567", "2015550123", "(201) 555-0123", "1 201 555 0123"};

// Non-ASCII text as most of it is: characters that are neither digits nor white space (umlauts,
// quotation marks, dashes, a currency sign, a character split by a block's edge), among which
// the walk keeps its ASCII shortcuts, and now and then one that is (U+00A0, U+202F, U+0663,
// U+1D7CE), near which it must not. Fillers of several lengths move both across blocks.
const std::vector<std::string_view> INERT_PHONE_PIECES = {
    "\u00e4", "\u00df", "\u201e", "\u201c", "\u2013", "\u20ac", "\u65e5", "\U0001f600", "\u0416", "abcdefghijklm",
    "xyz", "Stra\u00dfe ", " ", ".", "-", "(", "+", "1", "555", "234", "5678", "+49 30 1234567", "(201) 555-0123",
    "1 201 555 0123", "2015550123", "+1 2 3 4 5 6 7", "+4.9-3.0 1.2", "\u00a0", "\u202f", "\u0663", "\U0001d7ce",
    "201\u00a0555\u00a00123"};

TEST(PatternWalk, PhoneMatchesThePlainWalk) {
  std::vector<std::string> texts = random_texts(PHONE_PIECES, 20000, 1, 60);
  for (std::string& text : random_texts(ASCII_PHONE_PIECES, 20000, 11, 60)) texts.push_back(std::move(text));
  for (std::string& text : random_texts(INERT_PHONE_PIECES, 20000, 13, 80)) texts.push_back(std::move(text));
  for (const std::string& text : texts) {
    const Candidates expected = plain::phones(text);
    Candidates actual;
    detect_phone(text, actual);
    ASSERT_EQ(actual, expected) << escaped(text);
  }
}

TEST(PatternWalk, GermanRowsMatchThePlainWalk) {
  for (const std::string& text : random_texts(GERMAN_PIECES, 60000, 12, 60)) {
    Candidates actual;
    german::detect(text, actual);
    ASSERT_EQ(actual, plain::german_rows(text)) << escaped(text);
  }
}

TEST(PatternWalk, EmailMatchesThePlainWalk) {
  for (const std::string& text : random_texts(EMAIL_PIECES, 20000, 2)) {
    const Candidates expected = plain::emails(text);
    Candidates actual;
    detect_email(text, actual);
    ASSERT_EQ(actual, expected) << escaped(text);
  }
}

TEST(PatternWalk, KeywordValuesMatchThePlainWalk) {
  for (std::size_t k = 0; k < plain::KEYWORD_FAMILIES.size(); ++k) {
    for (const std::string& text : random_texts(KEYWORD_PIECES, 20000, 3)) {
      Candidates actual;
      plain::KEYWORD_FAMILIES[k].detect(text, actual);
      ASSERT_EQ(actual, plain::keyword_values(text, k)) << escaped(text);
    }
  }
}

const std::vector<std::string_view> API_KEY_PIECES = {
    "ghp_", "gho_", "ghs_", "ghr_", "github_pat_", "sk_live_", "rk_test_", "sk_", "gh", "_", "=", ".", " ", "-", "~",
    "/", "+", "x", "\u00e9", "\u00a0", "\u65e5", "\u2003", "\u0301", "\U0001f600",
    "ghp_a1B2a1B2a1B2a1B2a1B2a1B2a1B2a1B2a1B2", "ghs_ab.c-_ab.c-_ab.c-_ab.c-_ab.c-_ab.c-_",
    "sk_live_x9Y8x9Y8x9Y8x9Y8x9Y8x9Y8", "github_pat_AAAAAAAAAAAAAAAAAAAAAA_",
    "a1B2a1B2a1B2a1B2a1B2a1B2a1B2a1B2a1B2a1B2"};

TEST(PatternWalk, ApiKeysMatchThePlainWalk) {
  for (const std::string& text : random_texts(API_KEY_PIECES, 20000, 5)) {
    Candidates actual;
    api_key::detect(text, actual);
    ASSERT_EQ(actual, plain::api_keys(text)) << escaped(text);
  }
}

// Real tokens (one unsigned, one with the shortest header there is: {"alg":"x"}), their pieces,
// and what can stand around them.
const std::vector<std::string_view> JWT_PIECES = {
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", "eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.", "eyJhbGciOiJIUzI1NiJ9",
    "eyJhbGciOiJ4In0.e30.c2ln", "eyJhbGciOiJ4In0", "e30", "eyJzdWIiOiIxIn0", ".", "..", "c2ln", "=", "a=", "+", "-",
    "_", "/", " ", ",", ":", "\u00e9", "\n", "x.y", "0123456789abcdef"};

TEST(PatternWalk, JwtsMatchThePlainPieceWalk) {
  for (const std::string& text : random_texts(JWT_PIECES, 20000, 6)) {
    Candidates actual;
    jwt::detect(text, actual);
    ASSERT_EQ(actual, plain::jwts(text)) << escaped(text);
  }
}

// Header names in every case, both separators with the white space each allows, and what stands
// around a header line or a JSON member.
const std::vector<std::string_view> BEARER_PIECES = {
    "authorization", "Authorization", "AUTHORIZATION", "authoriZation", "authorisation", "z", "Z", "\"", ":", " ",
    "\t", "\r", "\n", "\r\n", "{", ",", "}", "Bearer ", "bearer ", "Bearer", "abc", "a-._~+/Z9", "==", "=", "x-",
    "Proxy-", "\u00e9", "\u00a0", "\"authorization\": \"Bearer tok\"", "Authorization: Bearer abc\n"};

TEST(PatternWalk, BearerTokensMatchThePlainWalk) {
  for (const std::string& text : random_texts(BEARER_PIECES, 30000, 14, 30)) {
    Candidates actual;
    bearer_token::detect(text, actual);
    ASSERT_EQ(actual, plain::bearer_tokens(text)) << escaped(text);
  }
}

// The phone walk trusts these blocks to hold no decimal digit; the pattern engine's own tables
// are the judge.
TEST(PatternWalk, BlocksWithoutDigitsHoldNone) {
  const RE2 digit(R"(\p{Nd})");
  for (char32_t cp = 0x80; cp < 0x30000; ++cp) {
    if ((cp >= 0xD800 && cp < 0xE000) || internal::may_be_decimal_digit(cp)) continue;
    std::string utf8;
    quilbay::internal::append_utf8(utf8, cp);
    ASSERT_FALSE(RE2::FullMatch(utf8, digit)) << "U+" << std::hex << static_cast<unsigned>(cp);
  }
}

// Shapes for the check below: digits with a start boundary, and a hexadecimal digit at the
// furthest a shape may look ahead.
struct DigitStartShape {
  static std::uint64_t candidates(const internal::Window& w) noexcept {
    return w.start_boundaries() & w.bits<internal::DigitByte>().lo;
  }
};
struct HexFarAheadShape {
  static std::uint64_t candidates(const internal::Window& w) noexcept {
    return w.bits<internal::HexByte>().ahead(internal::Window::MAX_AHEAD);
  }
};

// Every start position of texts long enough to use the 16- and 64-byte steps and their tails;
// the shape walks are also asked backwards, as a detector never does.
TEST(PatternWalk, SkipLoopsFindTheFirstPlace) {
  using namespace internal;
  const std::vector<std::string_view> pieces = {"a", "Z", "0", "9", ":", "f", "G", " ", "-", "\u00e9", "+", "(",
                                                "N", "p", "r", "O", "\x7f", "/", "@", "`", "{", "nP", "Ro"};
  const auto first = [](std::string_view text, std::size_t pos, auto holds) {
    for (; pos < text.size(); ++pos)
      if (holds(pos)) return pos;
    return text.size();
  };
  for (const std::string& text : random_texts(pieces, 1000, 4, 150)) {
    const auto digit_start = [&](std::size_t p) { return is_digit(text[p]) && start_boundary(text, p); };
    const auto hex_far_ahead = [&](std::size_t p) {
      return p + Window::MAX_AHEAD < text.size() && is_hex(text[p + Window::MAX_AHEAD]);
    };
    const auto letter_pair = [&](std::size_t p) {
      const std::string_view two = std::string_view(text).substr(p, 2);
      return iequals_ascii(two, "np") || iequals_ascii(two, "ro");
    };
    ShapeStarts<DigitStartShape> digit_starts(text);
    ShapeStarts<HexFarAheadShape> far_ahead(text);
    for (std::size_t pos = 0; pos <= text.size(); ++pos) {
      ASSERT_EQ(digit_starts.next(pos), first(text, pos, digit_start)) << escaped(text);
      ASSERT_EQ(far_ahead.next(pos), first(text, pos, hex_far_ahead)) << escaped(text);
      ASSERT_EQ(find_byte<DigitOrNonAsciiByte>(text, pos),
                first(text, pos, [&](std::size_t p) { return DigitOrNonAsciiByte::test(text[p]); }))
          << escaped(text);
      ASSERT_EQ(find_letter_pair(text, pos, 'n', 'p', 'r', 'o'), first(text, pos, letter_pair)) << escaped(text);
      std::size_t last_digitish = std::string_view::npos;
      for (std::size_t p = pos / 3; p < pos; ++p)
        if (DigitOrNonAsciiByte::test(text[p])) last_digitish = p;
      ASSERT_EQ(find_byte_before<DigitOrNonAsciiByte>(text, pos, pos / 3), last_digitish) << escaped(text);
    }
    for (std::size_t pos = text.size() + 1; pos-- > 0;)
      ASSERT_EQ(digit_starts.next(pos), first(text, pos, digit_start)) << escaped(text);
  }
}

}  // namespace
}  // namespace quilbay::detectors
