// The HMAC against RFC 4231, and pseudonyms against vectors computed with an independent
// implementation (Python's hmac and base64).
#include "quilbay/transform/pseudonym.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quilbay {
namespace {

// Checks the keyed hash in two layers. hmac_sha256 is compared with published digests, for which
// the raw bytes are turned into lowercase hex, and pseudonym is then compared with fixed base64
// strings under 32-byte keys. A failure in the first test points at the hash itself, while a
// failure in the second alone points at what pseudonym adds around it.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    // High half first, so 0x0b becomes "0b" and each byte keeps two digits.
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
  }
  return out;
}

std::vector<std::uint8_t> repeated(std::uint8_t byte, std::size_t n) { return std::vector<std::uint8_t>(n, byte); }
std::string repeated_text(char c, std::size_t n) { return std::string(n, c); }

TEST(Pseudonym, HmacMatchesRfc4231) {
  std::vector<std::uint8_t> counting;
  for (std::uint8_t b = 1; b <= 25; ++b) counting.push_back(b);
  struct Case {
    std::vector<std::uint8_t> key;
    std::string data;
    std::string_view digest;
  };
  // Keys run from 4 to 131 bytes. SHA-256 works in 64-byte blocks, so the 131-byte keys take the
  // path where the key is hashed first.
  const Case cases[] = {
      {repeated(0x0b, 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {repeated(0xaa, 20), repeated_text('\xdd', 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {counting, repeated_text('\xcd', 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {repeated(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {repeated(0xaa, 131),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(hmac_sha256(c.key, c.data)), c.digest) << c.data.substr(0, 12);
}

TEST(Pseudonym, MatchesIndependentVectorsFor32ByteKeys) {
  std::vector<std::uint8_t> counting, xored;
  for (std::uint8_t i = 0; i < 32; ++i) {
    counting.push_back(i);
    // Runs from 0x5a at i = 0 to 0x45 at i = 31. The cast is needed because ^ yields an int.
    xored.push_back(static_cast<std::uint8_t>(0x5a ^ i));
  }
  const auto all_ff = repeated(0xff, 32);
  struct Case {
    // A reference, so the key vectors must outlive the cases and stay unchanged.
    const std::vector<std::uint8_t>& key;
    std::string_view text;
    std::string_view expected;
  };
  // Empty text still has a full-length pseudonym, and the non-ASCII name checks that text is
  // hashed as its encoded bytes. The same address under two keys gives unrelated results.
  const Case cases[] = {
      {counting, "alice@example.com", "pZ/FeNTLRvqrHW6zSOfHSzO4USLWRZ/be/VlSzM6yrQ="},
      {counting, "", "04tCCW2A9F+Ca0Sp1WB95ySWpBXT9KGoyI47udqNwcs="},
      {counting, "Zoë 415-555-2671", "S9UIhvXTKcVOSCVqeiR+iQGj+Suc/qhurA+KqHWqogY="},
      {all_ff, "alice@example.com", "5po56XXI2lzZYfm40jUlBUmZ/UNLotkaKo4GIvu3oAU="},
      {all_ff, "QBTOKENv1(3):a.b.c", "gYpqBVQZWTyorC0Pip/ZWtXqdFZOK8pqsAvrA94AKI4="},
      {xored, "Zoë 415-555-2671", "6a9c8hRpdY1HnMIb9VgMEBsJzSf7VSxNlZglywEbQx0="},
  };
  for (const auto& c : cases) {
    const std::string p = pseudonym(c.key, c.text);
    EXPECT_EQ(p, c.expected) << c.text;
    // A 32-byte digest encodes to 44 base64 characters: ten full groups give 40, and the last two
    // bytes give three more plus one "=".
    EXPECT_EQ(p.size(), PSEUDONYM_LENGTH);
  }
}

}  // namespace
}  // namespace quilbay
