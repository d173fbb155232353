// Identifiers reported only after a keyword (NPI, US routing number): the pattern assembly and the
// match walk the two families share.
#ifndef QUILBAY_DETECTORS_KEYWORD_VALUE_H_
#define QUILBAY_DETECTORS_KEYWORD_VALUE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "quilbay/findings/label.h"
#include "quilbay/scan/candidate.h"

namespace quilbay::detectors::internal {

// RE2 pattern for `keyword` (where every "H" marks a place for a run of separators and every
// other letter matches in either ASCII case), optional separators around at most one of ":", "#"
// or "-", then exactly `digits` ASCII digits as the group named "value" (group 1).
[[nodiscard]] std::string keyword_value_pattern(std::string_view keyword, int digits);

// What a family's matches look like from outside: every match of its pattern begins with one of
// two lower-case words (in any ASCII case), and ends with `digits` ASCII digits.
struct KeywordFamily {
  std::string_view first_word;
  std::string_view second_word;
  std::size_t digits;
};

// Appends `label` over the digits of each match of `pattern` (built by keyword_value_pattern for
// `family`) that touches no ASCII letter or digit at either end, and whose digits do not touch the
// keyword.
void detect_keyword_value(const RE2& pattern, const KeywordFamily& family, std::string_view text, Label label,
                          Candidates& out);

}  // namespace quilbay::detectors::internal

#endif  // QUILBAY_DETECTORS_KEYWORD_VALUE_H_
