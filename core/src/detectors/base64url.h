// Canonical decoding of unpadded URL-safe Base64 (RFC 4648 section 5). Encoding lives with the
// code that writes it; detectors only ever need to decide whether a piece of text decodes.
#ifndef QUILBAY_DETECTORS_BASE64URL_H_
#define QUILBAY_DETECTORS_BASE64URL_H_

#include <optional>
#include <string>
#include <string_view>

namespace quilbay::detectors::internal {

// The sextet of a URL-safe Base64 character, or -1.
[[nodiscard]] constexpr int base64url_value(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// The bytes `text` encodes, or nothing. Returns a value iff every character is in the URL-safe
// alphabet ("=" padding is not), the length does not leave one dangling character, and the bits
// left over in the last character are zero, so each byte string has exactly one accepted
// encoding. The empty text decodes to the empty string.
[[nodiscard]] inline std::optional<std::string> decode_base64url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace quilbay::detectors::internal

#endif  // QUILBAY_DETECTORS_BASE64URL_H_
