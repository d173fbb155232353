// The compiled patterns of the phone and e-mail detectors and the Unicode shortcut their walks
// rely on. The detectors evaluate most matches without calling the patterns; the tests check
// those shortcuts against a plain walk over the patterns.
#ifndef QUILBAY_DETECTORS_CONTACT_PATTERNS_H_
#define QUILBAY_DETECTORS_CONTACT_PATTERNS_H_

#include <re2/re2.h>

namespace quilbay::detectors::internal {

// PHONE_RE and EMAIL_RE, compiled on first use.
[[nodiscard]] const RE2& phone_re();
[[nodiscard]] const RE2& email_re();

// Returns false only for code points that are certainly not decimal digits (\p{Nd}): the blocks
// below U+0660, U+2000..U+2BFF, U+3000..U+9FFF and the Hangul syllables hold none. Anything else
// may be one, and the phone detector then asks PHONE_RE itself.
[[nodiscard]] constexpr bool may_be_decimal_digit(char32_t cp) noexcept {
  return !(cp < 0x660 || (cp >= 0x2000 && cp < 0x2C00) || (cp >= 0x3000 && cp < 0xA000) ||
           (cp >= 0xAC00 && cp < 0xD7B0));
}

}  // namespace quilbay::detectors::internal

#endif  // QUILBAY_DETECTORS_CONTACT_PATTERNS_H_
