// Canonical decoding of unpadded URL-safe Base64 (RFC 4648 section 5). Encoding lives with the
// code that writes it; detectors only ever need to decide whether a piece of text decodes.
#ifndef QUILBAY_DETECTORS_BASE64URL_H_
#define QUILBAY_DETECTORS_BASE64URL_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quilbay::detectors::internal {

// The sextet of each byte as a URL-safe Base64 character, or -1.
inline constexpr std::array<signed char, 256> BASE64URL_VALUES = [] {
  std::array<signed char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 'A' && c <= 'Z') table[c] = static_cast<signed char>(c - 'A');
    else if (c >= 'a' && c <= 'z') table[c] = static_cast<signed char>(c - 'a' + 26);
    else if (c >= '0' && c <= '9') table[c] = static_cast<signed char>(c - '0' + 52);
    else if (c == '-') table[c] = 62;
    else if (c == '_') table[c] = 63;
    else table[c] = -1;
  }
  return table;
}();

// The sextet of a URL-safe Base64 character, or -1.
[[nodiscard]] constexpr int base64url_value(char c) noexcept { return BASE64URL_VALUES[static_cast<unsigned char>(c)]; }

// The number of bytes `text` decodes to, if it decodes (a length of 4k + 1 never does).
[[nodiscard]] constexpr std::size_t base64url_decoded_size(std::string_view text) noexcept {
  const std::size_t tail = text.size() % 4;
  return text.size() / 4 * 3 + (tail == 0 ? 0 : tail - 1);
}

// Decodes `text` into `out`, which has room for base64url_decoded_size(text) bytes. Returns true
// iff every character is in the URL-safe alphabet ("=" padding is not), the length does not leave
// one dangling character, and the bits left over in the last character are zero, so each byte
// string has exactly one accepted encoding; `out` is unspecified otherwise. The empty text decodes
// to nothing.
[[nodiscard]] inline bool decode_base64url_to(std::string_view text, char* out) noexcept {
  const std::size_t tail = text.size() % 4;
  if (tail == 1) return false;
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const int a = base64url_value(text[i]), b = base64url_value(text[i + 1]);
    const int c = base64url_value(text[i + 2]), d = base64url_value(text[i + 3]);
    if ((a | b | c | d) < 0) return false;
    const auto group = static_cast<unsigned>(a << 18 | b << 12 | c << 6 | d);
    out[o++] = static_cast<char>(group >> 16);
    out[o++] = static_cast<char>(group >> 8);
    out[o++] = static_cast<char>(group);
  }
  if (tail == 0) return true;
  const int a = base64url_value(text[i]), b = base64url_value(text[i + 1]);
  const int c = tail == 3 ? base64url_value(text[i + 2]) : 0;
  if ((a | b | c) < 0) return false;
  out[o++] = static_cast<char>(a << 2 | b >> 4);
  if (tail == 2) return (b & 0x0F) == 0;
  out[o++] = static_cast<char>((b & 0x0F) << 4 | c >> 2);
  return (c & 0x03) == 0;
}

// The bytes `text` encodes, or nothing (see decode_base64url_to).
[[nodiscard]] inline std::optional<std::string> decode_base64url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out(base64url_decoded_size(text), '\0');
  if (!decode_base64url_to(text, out.data())) return std::nullopt;
  return out;
}

}  // namespace quilbay::detectors::internal

#endif  // QUILBAY_DETECTORS_BASE64URL_H_
