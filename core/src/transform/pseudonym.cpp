// HMAC and Base64 come from libcrypto; nothing here keeps state between calls.
#include "quilbay/transform/pseudonym.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <new>

namespace quilbay {

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::string_view message) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // A null key pointer asks OpenSSL to reuse a previous key; an empty key must still be a key.
  static constexpr std::uint8_t EMPTY_KEY = 0;
  const void* key_data = key.empty() ? &EMPTY_KEY : key.data();
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  if (HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()), data, message.size(), digest.data(), &length) ==
          nullptr ||
      length != digest.size())
    throw std::bad_alloc();  // libcrypto fails here only when it runs out of memory
  return digest;
}

std::string pseudonym(std::span<const std::uint8_t> key, std::string_view text) {
  const auto digest = hmac_sha256(key, text);
  std::array<unsigned char, PSEUDONYM_LENGTH + 1> encoded{};  // EVP_EncodeBlock adds a NUL
  const int written = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(written));
}

}  // namespace quilbay
