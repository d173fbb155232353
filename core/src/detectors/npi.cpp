// National Provider Identifiers: ten digits, reported only after the keyword NPI or "National
// Provider Identifier". No checksum is applied.
#include <re2/re2.h>

#include "detectors/keyword_value.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::npi {
namespace {

// "H" marks a place for a run of separators.
constexpr std::string_view KEYWORD = "(?:NPI|NationalH+ProviderH+Identifier)";

// Every match begins with one of these words and ends with this many digits.
constexpr internal::KeywordFamily FAMILY = {"npi", "national", 10};

const RE2& detector() {
  static const RE2 DETECTOR(internal::keyword_value_pattern(KEYWORD, static_cast<int>(FAMILY.digits)));
  return DETECTOR;
}

}  // namespace

void detect(std::string_view text, Candidates& out) {
  internal::detect_keyword_value(detector(), FAMILY, text, Label::NPI, out);
}

}  // namespace quilbay::detectors::npi
