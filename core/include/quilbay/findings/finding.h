// Finding and TextRange, the records every part of the engine uses to speak about sensitive
// text, and the validation of a caller-supplied finding against its source text.
#ifndef QUILBAY_FINDINGS_FINDING_H_
#define QUILBAY_FINDINGS_FINDING_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "quilbay/offsets/text_index.h"

namespace quilbay {

// Zero-based, end-exclusive. Construction enforces nothing; validation decides.
struct TextRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The name of the detector behind a finding, read as a string_view. The scanner's findings name
// the engine's own detectors, whose names live as long as the program: a finding refers to such a
// name instead of copying it, which spares every finding a heap block (no detector name fits in a
// string's inline buffer). Any other name, a caller's or one made at run time, is owned.
class DetectorName {
 public:
  DetectorName() = default;
  DetectorName(std::string name) noexcept : name_(std::move(name)) {}  // NOLINT(google-explicit-constructor)
  DetectorName(const char* name) : name_(std::string(name)) {}          // NOLINT(google-explicit-constructor)
  // REQUIRES: `name` lives as long as the program (the engine's constant tables).
  [[nodiscard]] static DetectorName constant(std::string_view name) noexcept {
    DetectorName d;
    d.name_ = name;
    return d;
  }

  [[nodiscard]] std::string_view view() const noexcept {
    if (const auto* owned = std::get_if<std::string>(&name_)) return *owned;
    return *std::get_if<std::string_view>(&name_);
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const DetectorName& a, const DetectorName& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const DetectorName& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const DetectorName& a, const DetectorName& b) noexcept {
    return a.view() <=> b.view();
  }

 private:
  std::variant<std::string, std::string_view> name_;
};

struct Finding {
  std::string entity_type;
  std::string matched_text;
  TextRange byte_range;
  TextRange codepoint_range;
  DetectorName detector_name;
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
