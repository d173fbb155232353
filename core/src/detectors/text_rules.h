// Pieces several detector families share: ASCII byte classes, the letter-or-digit boundaries,
// pattern fragments, a walk over successive non-overlapping regex matches, and the textual
// address parsers.
#ifndef QUILBAY_DETECTORS_TEXT_RULES_H_
#define QUILBAY_DETECTORS_TEXT_RULES_H_

#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include <re2/re2.h>

#include "internal/unicode.h"

namespace quilbay::detectors::internal {

[[nodiscard]] constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool is_alpha(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
[[nodiscard]] constexpr bool is_alnum(char c) noexcept { return is_digit(c) || is_alpha(c); }
[[nodiscard]] constexpr bool is_hex(char c) noexcept {
  return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
using ::quilbay::internal::ascii_lower;
using ::quilbay::internal::iequals_ascii;
using ::quilbay::internal::is_continuation_byte;

// Position 0, or the byte before is not an ASCII letter or digit.
[[nodiscard]] constexpr bool start_boundary(std::string_view text, std::size_t pos) noexcept {
  return pos == 0 || !is_alnum(text[pos - 1]);
}
// The end of the text, or the byte there is not an ASCII letter or digit.
[[nodiscard]] constexpr bool end_boundary(std::string_view text, std::size_t pos) noexcept {
  return pos >= text.size() || !is_alnum(text[pos]);
}

// Separators that may stand between a keyword and its value: space, tab, U+00A0, U+202F.
// RE2 rejects a "u" flag; its classes already match code points in UTF-8 mode, so a plain group
// matches exactly these four characters.
inline constexpr std::string_view SEPARATOR_CLASS = R"((?:[ \t\x{00a0}\x{202f}]))";

// Calls fn(groups) for each successive non-overlapping match of `re` in `text`, where groups[0]
// is the whole match and groups[1..N-1] the first N-1 capture groups. Each search resumes at the
// end of the previous match, accepted or not, so a rejected match is never searched again.
// REQUIRES: `re` cannot match the empty string.
template <std::size_t N, typename Fn>
void for_each_match(const RE2& re, std::string_view text, Fn&& fn) {
  // This RE2 release speaks re2::StringPiece; callers get std::string_view.
  std::array<re2::StringPiece, N> pieces;
  std::array<std::string_view, N> groups;
  const re2::StringPiece whole(text.data(), text.size());
  std::size_t pos = 0;
  while (pos < text.size() &&
         re.Match(whole, pos, text.size(), RE2::UNANCHORED, pieces.data(), static_cast<int>(N))) {
    for (std::size_t i = 0; i < N; ++i)
      groups[i] = pieces[i].data() ? std::string_view(pieces[i].data(), pieces[i].size()) : std::string_view();
    fn(groups);
    pos = static_cast<std::size_t>(pieces[0].data() + pieces[0].size() - text.data());
  }
}

// Offset of a piece of `text` (a match group) within it.
[[nodiscard]] inline std::size_t offset_in(std::string_view text, std::string_view piece) noexcept {
  return static_cast<std::size_t>(piece.data() - text.data());
}

// Dotted-decimal IPv4: four octets 0..255, no leading zeros.
[[nodiscard]] inline bool parse_ipv4(std::string_view s) noexcept {
  if (s.empty() || s.size() > 15) return false;
  char buf[16];
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  unsigned char out[4];
  return inet_pton(AF_INET, buf, out) == 1;
}

// The longest IPv6 text: eight groups with a dotted IPv4 tail.
inline constexpr std::size_t MAX_IPV6_TEXT = 45;

// IPv6 text of RFC 4291 section 2.2 (including the form with a dotted IPv4 tail). Groups have one
// to four hexadecimal digits, and text that does not begin with a group begins with "::".
[[nodiscard]] inline bool parse_ipv6(std::string_view s) noexcept {
  if (s.empty() || s.size() > MAX_IPV6_TEXT) return false;
  char buf[MAX_IPV6_TEXT + 1];
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  unsigned char out[16];
  return inet_pton(AF_INET6, buf, out) == 1;
}

}  // namespace quilbay::detectors::internal

#endif  // QUILBAY_DETECTORS_TEXT_RULES_H_
