// The pseudonym: a keyed digest of a finding's exact text, HMAC-SHA-256 under the 32-byte key of
// the finding's selector, written as padded standard Base64. Equal texts under one key give equal
// pseudonyms whatever their entity type, position or request; nothing else enters the digest.
#ifndef QUILBAY_TRANSFORM_PSEUDONYM_H_
#define QUILBAY_TRANSFORM_PSEUDONYM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quilbay {

// Base64 of a 32-byte digest, padding included; the last character is always "=".
inline constexpr std::size_t PSEUDONYM_LENGTH = 44;

// HMAC-SHA-256 (RFC 2104, FIPS 180-4) of `message` under `key`, as is; keys longer than the
// 64-byte block are hashed first, as the RFC says.
[[nodiscard]] std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::string_view message);

// Standard Base64 (RFC 4648 section 4, with "=") of hmac_sha256(key, text): PSEUDONYM_LENGTH
// characters.
[[nodiscard]] std::string pseudonym(std::span<const std::uint8_t> key, std::string_view text);

}  // namespace quilbay

#endif  // QUILBAY_TRANSFORM_PSEUDONYM_H_
