// Vendor tokens of the extended profile: each vendor's published, case-sensitive prefix followed
// by a body of the vendor's alphabet and length. Unlike the catalog's API key rule this covers
// vendors whose prefixes carry no "_" and whose bodies are fixed-length runs, so boundaries and a
// repeated-character test keep "AKIAXXXXXXXXXXXXXXXX" and glued words out.
#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "detectors/byte_search.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::vendor_token {
namespace {

using internal::is_alnum;

// The body alphabets.
enum class Body : std::uint8_t { upper_digit, alnum, alnum_dash, url_safe, hex_lower, hex, sendgrid };

[[nodiscard]] constexpr bool in_body(Body body, char c) noexcept {
  switch (body) {
    case Body::upper_digit:
      return (c >= 'A' && c <= 'Z') || internal::is_digit(c);
    case Body::alnum:
      return is_alnum(c);
    case Body::alnum_dash:
      return is_alnum(c) || c == '-';
    case Body::url_safe:
    case Body::sendgrid:
      return is_alnum(c) || c == '-' || c == '_';
    case Body::hex_lower:
      return internal::is_digit(c) || (c >= 'a' && c <= 'f');
    case Body::hex:
      return internal::is_hex(c);
  }
  return false;
}

constexpr std::size_t UNBOUNDED = std::numeric_limits<std::size_t>::max();

// One prefix of one vendor: the body is `min` to `max` bytes of its alphabet, as many as there
// are. A SendGrid body is 22 URL-safe bytes, ".", and 43 more.
struct Row {
  Rule rule;
  std::string_view prefix;
  Body body;
  std::size_t min;
  std::size_t max;
};

// Rows that share a prefix's start are tried in this order, longer prefixes first.
constexpr std::array<Row, 36> ROWS = {{
    {Rule::aws_access_key, "AKIA", Body::upper_digit, 16, 16},
    {Rule::aws_access_key, "ASIA", Body::upper_digit, 16, 16},
    {Rule::aws_access_key, "ABIA", Body::upper_digit, 16, 16},
    {Rule::aws_access_key, "ACCA", Body::upper_digit, 16, 16},
    {Rule::slack_token, "xoxb-", Body::alnum_dash, 20, 250},
    {Rule::slack_token, "xoxp-", Body::alnum_dash, 20, 250},
    {Rule::slack_token, "xoxa-", Body::alnum_dash, 20, 250},
    {Rule::slack_token, "xoxe-", Body::alnum_dash, 20, 250},
    {Rule::slack_token, "xoxr-", Body::alnum_dash, 20, 250},
    {Rule::slack_token, "xoxs-", Body::alnum_dash, 20, 250},
    {Rule::google_api_key, "AIza", Body::url_safe, 35, 35},
    {Rule::gitlab_token, "glpat-", Body::url_safe, 20, 64},
    {Rule::gitlab_token, "glptt-", Body::url_safe, 20, 64},
    {Rule::gitlab_token, "gldt-", Body::url_safe, 20, 64},
    {Rule::gitlab_token, "glrt-", Body::url_safe, 20, 64},
    {Rule::gitlab_token, "glft-", Body::url_safe, 20, 64},
    {Rule::gitlab_token, "glcbt-", Body::url_safe, 20, 64},
    {Rule::gitlab_token, "glsoat-", Body::url_safe, 20, 64},
    {Rule::sendgrid_key, "SG.", Body::sendgrid, 66, 66},
    {Rule::npm_token, "npm_", Body::alnum, 36, 36},
    {Rule::pypi_token, "pypi-AgEIcHlwaS5vcmc", Body::url_safe, 50, UNBOUNDED},
    {Rule::pypi_token, "pypi-AgENdGVzdC5weXBpLm9yZw", Body::url_safe, 50, UNBOUNDED},
    {Rule::openai_key, "sk-proj-", Body::url_safe, 40, UNBOUNDED},
    {Rule::openai_key, "sk-svcacct-", Body::url_safe, 40, UNBOUNDED},
    {Rule::openai_key, "sk-admin-", Body::url_safe, 40, UNBOUNDED},
    {Rule::openai_key, "sk-", Body::alnum, 48, 48},
    {Rule::twilio_key, "SK", Body::hex_lower, 32, 32},
    {Rule::shopify_token, "shpat_", Body::hex, 32, 32},
    {Rule::shopify_token, "shpca_", Body::hex, 32, 32},
    {Rule::shopify_token, "shppa_", Body::hex, 32, 32},
    {Rule::shopify_token, "shpss_", Body::hex, 32, 32},
    {Rule::vault_token, "hvs.", Body::url_safe, 24, UNBOUNDED},
    {Rule::vault_token, "hvb.", Body::url_safe, 24, UNBOUNDED},
    {Rule::vault_token, "hvr.", Body::url_safe, 24, UNBOUNDED},
    {Rule::aws_access_key, "A3T", Body::upper_digit, 17, 17},
    {Rule::aws_access_key, "AGPA", Body::upper_digit, 16, 16},
}};

// The shortest token of any row: the block filter of detect() looks for runs this long.
constexpr std::size_t SHORTEST_TOKEN = 20;
static_assert(std::ranges::all_of(ROWS, [](const Row& row) { return row.prefix.size() + row.min >= SHORTEST_TOKEN; }));

// The length of the body of `row` at `pos`, or 0 when the text holds none there. The body takes
// as many bytes as its alphabet and maximum allow; the caller rejects one that goes on.
[[nodiscard]] std::size_t body_length(std::string_view text, std::size_t pos, const Row& row) noexcept {
  if (row.body == Body::sendgrid) {
    const std::size_t first = body_length(text, pos, {row.rule, "", Body::url_safe, 22, 22});
    if (first == 0 || pos + 22 >= text.size() || text[pos + 22] != '.') return 0;
    return body_length(text, pos + 23, {row.rule, "", Body::url_safe, 43, 43}) == 0 ? 0 : 66;
  }
  std::size_t n = 0;
  while (n < row.max && pos + n < text.size() && in_body(row.body, text[pos + n])) ++n;
  return n >= row.min ? n : 0;
}

// Bytes that may stand right before a token: "key=AKIA…" and "'AKIA…'" yes, "xAKIA…", "_AKIA…"
// and "-AKIA…" no (the token would be the tail of a longer word).
[[nodiscard]] constexpr bool glued(char c) noexcept { return is_alnum(c) || c == '_' || c == '-'; }

// A body of one repeated byte, or of at most three distinct bytes, is a placeholder.
[[nodiscard]] bool varied(std::string_view body) noexcept {
  std::bitset<256> seen;
  for (char c : body) seen.set(static_cast<unsigned char>(c));
  return seen.count() > 3;
}

// The rows whose prefix begins with one pair of bytes, in table order. A word start that begins no
// prefix costs one lookup, and one that does is compared only with the few rows it can begin.
class RowsByPair {
 public:
  RowsByPair() {
    for (std::uint8_t i = 0; i < ROWS.size(); ++i) {
      const std::uint16_t pair = pair_at(ROWS[i].prefix, 0);
      Group* group = find(pair);
      if (group == nullptr) {
        group = &groups_[count_++];
        group->pair = pair;
      }
      if (group->count == group->rows.size()) throw std::logic_error("too many vendor rows share a prefix pair");
      group->rows[group->count++] = i;
    }
  }

  // The rows of the pair `text` begins with at `pos` (which has a byte after it); empty when none.
  [[nodiscard]] std::span<const std::uint8_t> at(std::string_view text, std::size_t pos) const noexcept {
    const Group* group = find(pair_at(text, pos));
    return group ? std::span<const std::uint8_t>(group->rows.data(), group->count) : std::span<const std::uint8_t>();
  }

 private:
  struct Group {
    std::uint16_t pair = 0;
    std::uint8_t count = 0;
    std::array<std::uint8_t, 8> rows{};
  };

  static std::uint16_t pair_at(std::string_view text, std::size_t pos) noexcept {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(text[pos]) << 8 | static_cast<unsigned char>(text[pos + 1]));
  }
  [[nodiscard]] const Group* find(std::uint16_t pair) const noexcept {
    for (std::size_t i = 0; i < count_; ++i)
      if (groups_[i].pair == pair) return &groups_[i];
    return nullptr;
  }
  Group* find(std::uint16_t pair) noexcept { return const_cast<Group*>(std::as_const(*this).find(pair)); }

  std::array<Group, ROWS.size()> groups_{};
  std::size_t count_ = 0;
};

// The token that starts at `start`, if one does: the first row whose prefix stands there and
// whose body is complete. Its span is appended; returns where the search goes on.
std::size_t token_at(std::string_view text, std::size_t start, Candidates& out) {
  static const RowsByPair BY_PAIR;
  if (start + 1 >= text.size()) return start + 1;
  for (const std::uint8_t index : BY_PAIR.at(text, start)) {
    const Row& row = ROWS[index];
    if (text.substr(start, row.prefix.size()) != row.prefix) continue;
    const std::size_t body = start + row.prefix.size();
    const std::size_t length = body_length(text, body, row);
    if (length == 0) continue;
    const std::size_t end = body + length;
    // A body that stopped short of the next alnum, "_" or "-" is part of something longer.
    if (end < text.size() && glued(text[end])) return end;
    if (varied(text.substr(body, length))) out.push_back({start, end, Label::API_KEY, row.rule});
    return end;
  }
  return start + 1;
}

#if defined(__SSE2__)
// The positions of a 16-byte block that begin one of the prefixes' first two bytes: `first` holds
// the bytes at those positions, `second` the bytes after them. Exact pairs, not any first byte
// with any second, so that common word starts like "so" or "po" are never looked at.
__m128i prefix_pairs(__m128i first, __m128i second) noexcept {
  using internal::simd::equal;
  const auto after = [&](char a, auto... seconds) {
    return _mm_and_si128(equal(first, a), (_mm_setzero_si128() | ... | equal(second, seconds)));
  };
  return after('A', 'K', 'S', 'B', 'C', 'I', '3', 'G') | after('x', 'o') | after('S', 'G', 'K') | after('n', 'p') |
         after('p', 'y') | after('s', 'k', 'h') | after('h', 'v') | after('g', 'l');
}

// The pairs above are written out for speed; a row whose pair they miss would never be found, so
// every row is checked against them once.
bool pairs_cover_rows() {
  for (const Row& row : ROWS) {
    alignas(16) char block[17] = {};
    block[0] = row.prefix[0];
    block[1] = row.prefix[1];
    const __m128i hit = prefix_pairs(internal::simd::load(block), internal::simd::load(block + 1));
    if ((internal::simd::mask(hit) & 1u) == 0) throw std::logic_error("a vendor row's prefix pair is not searched for");
  }
  return true;
}
#endif

}  // namespace

void detect(std::string_view text, Candidates& out) {
  // Only a token start whose first two bytes begin some prefix is compared with the prefixes;
  // sixteen positions are tested at once.
  using First = internal::ByteIn<'A', 'x', 'S', 'n', 'p', 's', 'h', 'g'>;
  const char* data = text.data();
  const std::size_t n = text.size();
  std::size_t resume = 0;  // past the last token found
  const auto at = [&](std::size_t start) {
    if (start >= resume && First::test(data[start]) && (start == 0 || !glued(data[start - 1]))) {
      const std::size_t end = token_at(text, start, out);
      if (end > start + 1) resume = end;
    }
  };
  std::size_t pos = 0;
  if (n > 0) at(pos++);
#if defined(__SSE2__)
  [[maybe_unused]] static const bool CHECKED = pairs_cover_rows();
  using Glued = internal::ByteIn<'_', '-'>;
  // Every prefix and body is made of token bytes (letters, digits, "_", "-", "."), SHORTEST_TOKEN
  // or more in a row, so a block where no such run starts holds no token start, and no start that
  // could move `resume` either. The token bytes of the 64 bytes from the block on are kept as a bit mask that
  // moves along by one load per block; in prose nearly every block is passed over by it.
  using internal::NonTokenByte;
  const auto token_bytes = [&](std::size_t at) {
    return std::uint64_t{~internal::simd::mask(NonTokenByte::test(internal::simd::load(data + at))) & 0xFFFFu};
  };
  std::uint64_t ahead = 0;  // bit k: data[pos + k] is a token byte, while pos + 64 <= n
  bool ahead_valid = false;
  for (; pos + 17 <= n; pos += 16) {
    if (pos + 64 <= n) {
      ahead = ahead_valid ? (ahead >> 16) | token_bytes(pos + 48) << 48
                          : token_bytes(pos) | token_bytes(pos + 16) << 16 | token_bytes(pos + 32) << 32 |
                                token_bytes(pos + 48) << 48;
      ahead_valid = true;
      const std::uint64_t two = ahead & (ahead >> 1), four = two & (two >> 2), eight = four & (four >> 4);
      static_assert(SHORTEST_TOKEN == 20);
      const std::uint64_t twenty = eight & (eight >> 8) & (four >> 16);
      if ((twenty & 0xFFFF) == 0) continue;
    }
    const __m128i here = internal::simd::load(data + pos);
    const __m128i before = internal::simd::load(data + pos - 1);
    const __m128i starts = _mm_andnot_si128(_mm_or_si128(internal::simd::alnum(before), Glued::test(before)),
                                            First::test(here));
    // Most blocks hold no token start with a prefix's first byte; the pairs are tested only in
    // those that do.
    if (internal::simd::mask(starts) == 0) continue;
    const __m128i pair = prefix_pairs(here, internal::simd::load(data + pos + 1));
    for (unsigned m = internal::simd::mask(_mm_and_si128(starts, pair)); m != 0; m &= m - 1)
      at(pos + static_cast<std::size_t>(std::countr_zero(m)));
  }
#endif
  for (; pos < n; ++pos) at(pos);
}

}  // namespace quilbay::detectors::vendor_token
