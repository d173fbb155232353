// German identifiers in forms the catalog's German rows do not take, reported only when their
// check digits hold: VAT ids written in groups ("DE 136 695 976") and passport numbers of the
// current alphabet with their ICAO check digit ("C01X00T478"). The checks of the forms the
// catalog does take are vetoes in precision.cpp.
#include <array>
#include <string>

#include <re2/re2.h>

#include "detectors/byte_search.h"
#include "detectors/checksums.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::german_checked {
namespace {

using internal::is_alnum;
using internal::SEPARATOR_CLASS;

// "DE", an optional separator or "-", then three groups of three digits, each of the two inner
// joins one separator or ".".
const RE2& vat_id() {
  static const RE2 VAT_ID(std::string("(?i:DE)(?:") + std::string(SEPARATOR_CLASS) + "|-)?[0-9]{3}(?:" +
                          std::string(SEPARATOR_CLASS) + "|\\.)?[0-9]{3}(?:" + std::string(SEPARATOR_CLASS) +
                          "|\\.)?[0-9]{3}");
  return VAT_ID;
}

// The passport keywords of the catalog's row, its connector, then nine characters of the
// passport alphabet and the check digit.
const RE2& passport_number() {
  const std::string sep(SEPARATOR_CLASS);
  static const RE2 PASSPORT("(?i:Passnummer|Reisepass(?:nummer)?|Passport(?:" + sep + "+No\\.?|" + sep +
                            "+Number)?)" + sep + "*[:#-]?" + sep + "*([CFGHJKLMNPRTVWXYZ0-9]{9}[0-9])");
  return PASSPORT;
}

std::string digits_of(std::string_view span) {
  std::string out;
  for (char c : span)
    if (internal::is_digit(c)) out.push_back(c);
  return out;
}

}  // namespace

void detect_vat_id(std::string_view text, Candidates& out) {
  internal::for_each_match<1>(vat_id(), text, [&](const auto& groups) {
    const std::size_t start = internal::offset_in(text, groups[0]);
    const std::size_t end = start + groups[0].size();
    if (!internal::start_boundary(text, start) || !internal::end_boundary(text, end)) return;
    // A fourth group would make this the start of something longer (an IBAN, a phone number).
    if (end + 1 < text.size() && (text[end] == ' ' || text[end] == '.') && internal::is_digit(text[end + 1])) return;
    if (checksums::de_vat_id_valid(digits_of(groups[0])))
      out.push_back({start, end, Label::DE_VAT_ID, Rule::de_vat_id});
  });
}

void detect_passport_number(std::string_view text, Candidates& out) {
  // Every keyword holds "pass" (ASCII case ignored); the pattern is tried only from there, or from
  // the "Reise" before it, anchored.
  const re2::StringPiece whole(text.data(), text.size());
  std::array<re2::StringPiece, 2> groups;
  for (std::size_t p = internal::find_letter_pair(text, 0, 'p', 'a', 'p', 'a'); p + 4 <= text.size();
       p = internal::find_letter_pair(text, p + 1, 'p', 'a', 'p', 'a')) {
    if (!internal::iequals_ascii(text.substr(p, 4), "pass")) continue;
    const std::size_t start = p >= 5 && internal::iequals_ascii(text.substr(p - 5, 5), "reise") ? p - 5 : p;
    if (!passport_number().Match(whole, start, text.size(), RE2::ANCHOR_START, groups.data(), 2)) continue;
    const auto value_start = static_cast<std::size_t>(groups[1].data() - text.data());
    const std::size_t end = value_start + groups[1].size();
    if (!internal::start_boundary(text, start) || !internal::end_boundary(text, end) ||
        is_alnum(text[value_start - 1]))
      continue;
    const std::string_view value(groups[1].data(), groups[1].size());
    if (checksums::de_passport_number_valid(value))
      out.push_back({value_start, end, Label::DE_PASSPORT_NUMBER, Rule::de_passport_number});
    p = end - 1;
  }
}

}  // namespace quilbay::detectors::german_checked
