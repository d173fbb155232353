// The German rows' compiled patterns, in table order, for the tests that hold the detector's
// skipping walk to a plain walk of each pattern over the whole text.
#ifndef QUILBAY_DETECTORS_GERMAN_PATTERNS_H_
#define QUILBAY_DETECTORS_GERMAN_PATTERNS_H_

#include <cstddef>

#include <re2/re2.h>

#include "quilbay/findings/label.h"

namespace quilbay::detectors::german {

struct RowPattern {
  Label label;
  const RE2& pattern;  // group 1 is the value
};

[[nodiscard]] std::size_t row_count() noexcept;
[[nodiscard]] RowPattern row_pattern(std::size_t row);

}  // namespace quilbay::detectors::german

#endif  // QUILBAY_DETECTORS_GERMAN_PATTERNS_H_
