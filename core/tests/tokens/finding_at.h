// Builds a valid finding for the first occurrence of a substring, for the token and provider
// result tests.
#ifndef QUILBAY_TESTS_TOKENS_FINDING_AT_H_
#define QUILBAY_TESTS_TOKENS_FINDING_AT_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quilbay/findings/finding.h"

namespace quilbay::testing {

inline std::uint64_t codepoints_of(std::string_view text) {
  std::uint64_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The finding of `entity_type` over the first occurrence of `part` at or after byte `from`.
inline Finding finding_at(std::string_view text, std::string_view part, std::string entity_type,
                          std::size_t from = 0) {
  const std::size_t start = text.find(part, from);
  if (start == std::string_view::npos) throw std::invalid_argument("part not in text");
  const std::uint64_t cp = codepoints_of(text.substr(0, start));
  return Finding{std::move(entity_type),
                 std::string(part),
                 {start, start + part.size()},
                 {cp, cp + codepoints_of(part)},
                 "test/detector",
                 std::nullopt,
                 std::nullopt};
}

}  // namespace quilbay::testing

#endif  // QUILBAY_TESTS_TOKENS_FINDING_AT_H_
