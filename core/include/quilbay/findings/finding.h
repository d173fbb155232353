// Finding and TextRange, the records every part of the engine uses to speak about sensitive
// text, and the validation of a caller-supplied finding against its source text.
#ifndef QUILBAY_FINDINGS_FINDING_H_
#define QUILBAY_FINDINGS_FINDING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quilbay/offsets/text_index.h"

namespace quilbay {

// Zero-based, end-exclusive. Construction enforces nothing; validation decides.
struct TextRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

struct Finding {
  std::string entity_type;
  std::string matched_text;
  TextRange byte_range;
  TextRange codepoint_range;
  std::string detector_name;
  std::optional<float> confidence;  // compared as floats: NaN is unequal to everything
  std::optional<std::string> detector_version;
  friend bool operator==(const Finding&, const Finding&) = default;
};

// The checks of finding validation, in the order they run; the first that fails decides.
enum class FindingViolation : std::uint8_t {
  byte_range_empty,            // start >= end
  byte_range_out_of_bounds,    // end past the text
  byte_range_not_boundary,     // start or end inside a UTF-8 sequence
  codepoint_range_empty,       // start >= end
  codepoint_range_out_of_bounds,
  ranges_inconsistent,         // the two ranges select different characters
  matched_text_mismatch,       // matched_text differs from the selected bytes
  confidence_invalid,          // NaN, infinite, or outside 0.0..=1.0
};

// Checks `finding` against `text`, extending the caller's `index` (which must be built over the
// same text). Returns nothing iff every check holds.
[[nodiscard]] std::optional<FindingViolation> validate_finding_with_index(std::string_view text,
                                                                          const Finding& finding,
                                                                          TextIndex& index);

}  // namespace quilbay

#endif  // QUILBAY_FINDINGS_FINDING_H_
