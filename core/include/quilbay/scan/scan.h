// The scan pipeline: run the eligible detectors into one candidate list, then sort,
// de-duplicate and convert the candidates into findings. Scanning never fails.
#ifndef QUILBAY_SCAN_SCAN_H_
#define QUILBAY_SCAN_SCAN_H_

#include <compare>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "quilbay/config/scan_config.h"
#include "quilbay/findings/finding.h"
#include "quilbay/scan/candidate.h"

namespace quilbay {

// Thrown only when a detector breaks its contract (a candidate off a character boundary, empty,
// reversed or past the text): a defect, never an input condition. The binding turns it into an
// internal error.
class InvariantViolation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Findings sorted by byte start ascending, byte end descending, then label id; exact duplicates
// removed; overlapping findings of different labels kept.
[[nodiscard]] std::vector<Finding> scan_with_config(std::string_view text, const ScanConfig& config);

// Runs every eligible registration, in registry order, into `out`.
void detect(std::string_view text, const ScanConfig& config, Candidates& out);

// Sorts and de-duplicates `candidates` in place and converts them. Throws InvariantViolation for a
// candidate that breaks the detector contract.
[[nodiscard]] std::vector<Finding> finalize(std::string_view text, Candidates& candidates);

// The preference among overlapping findings: `less` means `a` is preferred.
[[nodiscard]] std::weak_ordering overlap_preference(const Finding& a, const Finding& b) noexcept;

}  // namespace quilbay

#endif  // QUILBAY_SCAN_SCAN_H_
