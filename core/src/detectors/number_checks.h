// Pure checks that follow a match in the contact and financial detectors: the phone numbering
// plan, payment card issuer prefixes and Luhn, and the Gregorian calendar. Each takes digits or
// numbers already cut out of the text; none looks at the surrounding bytes.
#ifndef QUILBAY_DETECTORS_NUMBER_CHECKS_H_
#define QUILBAY_DETECTORS_NUMBER_CHECKS_H_

#include <string_view>

namespace quilbay::detectors::internal {

// `digits` are the ASCII digits of a phone match, in order. Returns true iff an international
// match (one that begins with "+") has 7..15 digits, or a national one is a North American number:
// 10 digits with area code and exchange starting 2-9, or 11 digits "1" + such a number.
[[nodiscard]] bool phone_numbering_plan(bool international, std::string_view digits) noexcept;

// Returns true iff `digits` (13..19 ASCII digits) start with a known card issuer prefix.
[[nodiscard]] bool card_issuer_known(std::string_view digits) noexcept;

// Returns true iff the ASCII digits pass the Luhn check. An empty string passes.
[[nodiscard]] bool luhn_valid(std::string_view digits) noexcept;

// Returns true iff year >= 1000 and month/day name a day of the Gregorian calendar.
[[nodiscard]] bool calendar_date_valid(int year, int month, int day) noexcept;

}  // namespace quilbay::detectors::internal

#endif  // QUILBAY_DETECTORS_NUMBER_CHECKS_H_
