// Bearer tokens in authorization headers, written either as a header line or as a JSON member.
// Only the token is reported, never the "Bearer" scheme word or the header name.
#include <array>
#include <string_view>

#include "detectors/byte_search.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace bearer_token {
namespace {

using internal::ascii_lower;
using internal::is_alnum;

constexpr std::string_view HEADER_NAME = "authorization";

[[nodiscard]] constexpr bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }
[[nodiscard]] constexpr bool is_json_space(char c) noexcept { return is_blank(c) || c == '\r' || c == '\n'; }

// RFC 6750 b64token characters, without the trailing "=" padding.
constexpr std::array<bool, 256> TOKEN_CHAR = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = is_alnum(static_cast<char>(c));
  for (char c : std::string_view("-._~+/")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();
[[nodiscard]] constexpr bool is_token_char(char c) noexcept { return TOKEN_CHAR[static_cast<unsigned char>(c)]; }

// The first position at or after `pos` holding a byte of `Class`, or npos. Queries must come
// with non-decreasing `pos`; the answer is then reused until it falls behind, so a run of matches
// that all look for the same closing byte does not rescan the text between them.
template <typename Class>
class NextOf {
 public:
  explicit NextOf(std::string_view text) : text_(text) {}
  std::size_t from(std::size_t pos) {
    if (!known_ || found_ < pos) {
      found_ = internal::find_byte<Class>(text_, pos);
      if (found_ == text_.size()) found_ = std::string_view::npos;
      known_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::size_t found_ = 0;
  bool known_ = false;
};

// Whether only spaces and tabs stand between the start of the line (just past the last carriage
// return or line feed, or the start of the text) and `pos`.
[[nodiscard]] bool opens_line(std::string_view text, std::size_t pos) noexcept {
  for (; pos > 0; --pos) {
    const char c = text[pos - 1];
    if (c == '\r' || c == '\n') return true;
    if (!is_blank(c)) return false;
  }
  return true;
}

// The end of the separator after a header name that ends at `p`: the closing quote of a JSON key,
// a colon and the opening quote of the value, with JSON white space about the colon; or a colon
// with blanks about it. Tried in that order, the first that fits decides, and neither run of white
// space could give back a byte the next step takes, so each takes all it can. npos if neither fits.
[[nodiscard]] std::size_t separator_end(std::string_view text, std::size_t p) noexcept {
  const auto skip = [&](std::size_t i, bool (*space)(char)) {
    while (i < text.size() && space(text[i])) ++i;
    return i;
  };
  if (p < text.size() && text[p] == '"') {
    const std::size_t colon = skip(p + 1, &is_json_space);
    if (colon < text.size() && text[colon] == ':') {
      const std::size_t quote = skip(colon + 1, &is_json_space);
      if (quote < text.size() && text[quote] == '"') return quote + 1;
    }
  }
  const std::size_t colon = skip(p, &is_blank);
  return colon < text.size() && text[colon] == ':' ? skip(colon + 1, &is_blank) : std::string_view::npos;
}

// Bytes whose ASCII-folded form is "z", the rarest letter of the header name.
struct ZByte {
  static bool test(char c) noexcept { return c == 'z' || c == 'Z'; }
#if defined(__SSE2__)
  static __m128i test(__m128i x) noexcept { return internal::simd::equal(internal::simd::fold(x), 'z'); }
#endif
};

// The key's opening quote at `quote` must begin a member: only JSON white space may separate it
// from the "{" or "," before it (or from the start of the text). Each call walks back over the
// white space directly before a distinct quote, so the walks never overlap.
[[nodiscard]] bool opens_member(std::string_view text, std::size_t quote) noexcept {
  std::size_t p = quote;
  while (p > 0 && is_json_space(text[p - 1])) --p;
  return p == 0 || text[p - 1] == '{' || text[p - 1] == ',';
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> token_range(std::string_view value) noexcept {
  std::size_t i = 0;
  while (i < value.size() && is_blank(value[i])) ++i;
  constexpr std::string_view SCHEME = "bearer";
  if (value.size() - i < SCHEME.size() + 1) return std::nullopt;
  if (!internal::iequals_ascii(value.substr(i, SCHEME.size()), SCHEME) || value[i + SCHEME.size()] != ' ')
    return std::nullopt;
  std::size_t start = i + SCHEME.size() + 1;
  while (start < value.size() && value[start] == ' ') ++start;
  std::size_t end = value.size();
  while (end > start && is_blank(value[end - 1])) --end;
  std::size_t unpadded = end;
  while (unpadded > start && value[unpadded - 1] == '=') --unpadded;
  if (unpadded == start) return std::nullopt;
  for (std::size_t k = start; k < unpadded; ++k)
    if (!is_token_char(value[k])) return std::nullopt;
  return std::pair{start, end};
}

void detect_header_value(std::string_view value, Candidates& out) {
  if (auto range = token_range(value)) out.push_back({range->first, range->second, Label::BEARER_TOKEN});
}

void detect(std::string_view text, Candidates& out) {
  NextOf<internal::ByteIn<'"'>> next_quote(text);
  NextOf<internal::ByteIn<'\r', '\n'>> next_line_end(text);
  // Every match begins with the header name, so the leftmost match from `pos` is the anchored match
  // at the first occurrence of the name where one succeeds. Occurrences are found from their "z".
  constexpr std::size_t Z_AT = HEADER_NAME.find('z');
  std::size_t pos = 0;
  for (std::size_t z = internal::find_byte<ZByte>(text, Z_AT); z < text.size();
       z = internal::find_byte<ZByte>(text, z + 1)) {
    const std::size_t ms = z - Z_AT;
    // The name in ASCII case only: Unicode case folding would let look-alike letters through.
    if (ms < pos || !internal::iequals_ascii(text.substr(ms, HEADER_NAME.size()), HEADER_NAME)) continue;
    const std::size_t me = separator_end(text, ms + HEADER_NAME.size());
    if (me == std::string_view::npos) continue;
    pos = me;
    std::size_t value_end;
    if (text[ms + HEADER_NAME.size()] == '"') {
      // The key must be exactly "authorization", so "x-authorization" does not count.
      if (ms == 0 || text[ms - 1] != '"' || !opens_member(text, ms - 1)) continue;
      value_end = next_quote.from(me);
      if (value_end == std::string_view::npos) continue;
    } else {
      // "Proxy-Authorization:" and header names in running prose do not count.
      if (!opens_line(text, ms)) continue;
      value_end = next_line_end.from(me);
      if (value_end == std::string_view::npos) value_end = text.size();
    }
    if (auto range = token_range(text.substr(me, value_end - me)))
      out.push_back({me + range->first, me + range->second, Label::BEARER_TOKEN});
  }
}

}  // namespace bearer_token
}  // namespace quilbay::detectors
