// Phone numbers and e-mail addresses: one compiled pattern each, walked over successive
// non-overlapping matches. E-mail in env and SQL layouts lives in email_context.cpp.
#include <cstddef>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "detectors/number_checks.h"
#include "detectors/text_rules.h"
#include "internal/unicode.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace {

// The phone shape counts Unicode digits and separates groups by Unicode white space, "." or "-";
// RE2's \d and \s are ASCII-only, so both are spelled out.
std::string phone_pattern() {
  const std::string digit = R"(\p{Nd})";
  const std::string sep = "[" + std::string(quilbay::internal::UNICODE_SPACE_CLASS) + ".-]";
  // Optional country code 1, area code bare or in parentheses, exchange, line number.
  const std::string north_american = R"((?:\+?1)" + sep + R"(?)?(?:\()" + digit + R"({3}\)|)" + digit + "{3})" +
                                     sep + "?" + digit + "{3}" + sep + "?" + digit + "{4}";
  // "+" and 7..15 digits, each after the first optionally preceded by one separator.
  const std::string international = R"(\+)" + digit + "(?:" + sep + "?" + digit + "){6,14}";
  return "(?:" + north_american + "|" + international + ")";
}

const RE2& phone_re() {
  static const RE2 PHONE_RE(phone_pattern());
  return PHONE_RE;
}

// Local part of dot-separated atoms, "@", dot-terminated domain labels that neither begin nor
// end with "-", and a final label of letters. RE2's (?i) folds by Unicode simple case folding,
// so [A-Z] also takes U+017F and U+212A, as the pattern intends.
const RE2& email_re() {
  static const RE2 EMAIL_RE(
      R"((?i)[A-Z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[A-Z0-9!#$%&'*+/=?^_`{|}~-]+)*@(?:[A-Z0-9](?:[A-Z0-9-]{0,61}[A-Z0-9])?\.)+[A-Z]{2,})");
  return EMAIL_RE;
}

}  // namespace

namespace internal {

bool phone_numbering_plan(bool international, std::string_view digits) noexcept {
  const auto leads_2_to_9 = [&](std::size_t i) { return digits[i] >= '2' && digits[i] <= '9'; };
  if (international) return digits.size() >= 7 && digits.size() <= 15;
  if (digits.size() == 10) return leads_2_to_9(0) && leads_2_to_9(3);
  if (digits.size() == 11) return digits[0] == '1' && leads_2_to_9(1) && leads_2_to_9(4);
  return false;
}

}  // namespace internal

void detect_phone(std::string_view text, Candidates& out) {
  internal::for_each_match<1>(phone_re(), text, [&](const auto& groups) {
    const std::size_t s = internal::offset_in(text, groups[0]);
    const std::size_t e = s + groups[0].size();
    if (!internal::start_boundary(text, s) || !internal::end_boundary(text, e)) return;
    // Non-ASCII digits satisfy the pattern but are not dialable, so only ASCII ones count.
    std::string digits;
    for (char c : groups[0])
      if (internal::is_digit(c)) digits += c;
    if (internal::phone_numbering_plan(text[s] == '+', digits)) out.push_back({s, e, Label::PHONE});
  });
}

void detect_email(std::string_view text, Candidates& out) {
  internal::for_each_match<1>(email_re(), text, [&](const auto& groups) {
    const std::size_t s = internal::offset_in(text, groups[0]);
    out.push_back({s, s + groups[0].size(), Label::EMAIL});
  });
}

}  // namespace quilbay::detectors
