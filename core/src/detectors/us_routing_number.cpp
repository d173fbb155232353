// US (ABA) routing numbers: nine digits, reported only after "ABA", "ABA routing number",
// "routing" or "routing number". No checksum is applied.
#include <re2/re2.h>

#include "detectors/keyword_value.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::us_routing_number {
namespace {

// "H" marks a place for a run of separators.
constexpr std::string_view KEYWORD = "(?:ABA(?:H+routingH+number)?|routing(?:H+number)?)";

// Every match begins with one of these words and ends with this many digits.
constexpr internal::KeywordFamily FAMILY = {"aba", "routing", 9};

const RE2& detector() {
  static const RE2 DETECTOR(internal::keyword_value_pattern(KEYWORD, static_cast<int>(FAMILY.digits)));
  return DETECTOR;
}

}  // namespace

void detect(std::string_view text, Candidates& out) {
  internal::detect_keyword_value(detector(), FAMILY, text, Label::US_ROUTING_NUMBER, out);
}

}  // namespace quilbay::detectors::us_routing_number
