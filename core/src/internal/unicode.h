// UTF-8 decoding and encoding, code-point counting, ASCII case folding and the Unicode White_Space property,
// shared by configuration parsing, the detectors and the engine. Inputs are valid UTF-8 (they come
// from Python strings) unless a function says otherwise.
#ifndef QUILBAY_INTERNAL_UNICODE_H_
#define QUILBAY_INTERNAL_UNICODE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quilbay::internal {

// A UTF-8 continuation byte (10xxxxxx): it never starts a character.
[[nodiscard]] constexpr bool is_continuation_byte(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Code points of valid UTF-8: every byte that is not a continuation byte starts one.
[[nodiscard]] inline std::uint64_t count_codepoints(std::string_view text) noexcept {
  std::uint64_t count = 0;
  for (char c : text) count += !is_continuation_byte(c);
  return count;
}

// ASCII case folding only: Unicode folding would let look-alike letters (U+017F, U+212A) match.
[[nodiscard]] constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

[[nodiscard]] constexpr bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Appends the UTF-8 encoding of `cp` (a Unicode scalar value).
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct Decoded {
  char32_t codepoint;
  std::size_t length;  // bytes consumed, 1..4
};

// Decodes the character starting at `pos`. A malformed sequence decodes as U+FFFD of length 1,
// so a walk always advances.
[[nodiscard]] inline Decoded decode_utf8(std::string_view text, std::size_t pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || pos + length > text.size()) return {0xFFFD, 1};
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation_byte(text[pos + i])) return {0xFFFD, 1};
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  return {cp, length};
}

// The Unicode White_Space property.
[[nodiscard]] constexpr bool is_unicode_space(char32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Length in bytes of the white-space character at `pos`, or 0 when there is none.
[[nodiscard]] inline std::size_t unicode_space_length(std::string_view text, std::size_t pos) noexcept {
  const Decoded d = decode_utf8(text, pos);
  return is_unicode_space(d.codepoint) ? d.length : 0;
}

// RE2 character class body (no brackets) of the Unicode White_Space property.
inline constexpr std::string_view UNICODE_SPACE_CLASS =
    R"(\x{9}-\x{d}\x{20}\x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000})";

// RE2 character class body of Unicode \w: letters, marks, decimal digits, connector punctuation,
// letter numbers, the two joiners, and the symbols with the Alphabetic property.
inline constexpr std::string_view UNICODE_WORD_CLASS =
    R"(\pL\pM\p{Nd}\p{Pc}\p{Nl}\x{200c}\x{200d}\x{24b6}-\x{24e9}\x{1f130}-\x{1f149}\x{1f150}-\x{1f169}\x{1f170}-\x{1f189})";

}  // namespace quilbay::internal

#endif  // QUILBAY_INTERNAL_UNICODE_H_
