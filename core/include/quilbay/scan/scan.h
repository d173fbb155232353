// The scan pipeline: run the eligible detectors into one candidate list, then sort,
// de-duplicate and convert the candidates into findings. Scanning never fails.
#ifndef QUILBAY_SCAN_SCAN_H_
#define QUILBAY_SCAN_SCAN_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quilbay/config/scan_config.h"
#include "quilbay/findings/finding.h"
#include "quilbay/scan/candidate.h"
#include "quilbay/scan/rule.h"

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

// A finding of a scan before its strings are made: its label and rule name its entity type and
// detector (from the engine's constant tables) and its byte range selects its matched text.
struct ScannedFinding {
  Label label;
  Rule rule;
  TextRange byte_range;
  TextRange codepoint_range;
};

// The Finding a scanned finding becomes with its matched text: no confidence, the constant names.
[[nodiscard]] Finding make_finding(const ScannedFinding& scanned, std::string matched_text);

// The findings of sorted, de-duplicated candidates, one at a time and in order, so that a caller
// that keeps each finding elsewhere (the Python binding, in a record of its own) never holds the
// whole list twice. next() throws InvariantViolation for a candidate that breaks the detector
// contract.
class FindingStream {
 public:
  // Sorts and de-duplicates `candidates` in place; they must outlive the stream, as must `text`.
  FindingStream(std::string_view text, Candidates& candidates);

  // How many findings the stream gives in all.
  [[nodiscard]] std::size_t size() const noexcept { return candidates_.size(); }
  // Every field of `out` set to the next finding; false once all were given.
  [[nodiscard]] bool next(Finding& out);
  // The next finding, built where the caller puts it. REQUIRES: fewer than size() were given.
  [[nodiscard]] Finding take();
  // The same without its strings, for a caller that keeps findings in a form of its own.
  [[nodiscard]] ScannedFinding take_scanned();

 private:
  std::string_view text_;
  const Candidates& candidates_;
  std::size_t next_ = 0;
  bool ascii_;
  std::uint64_t counted_to_ = 0;
  std::uint64_t codepoints_before_ = 0;
  // Bit b % 64 of word b / 64: the text's 64-byte block b holds a non-ASCII byte. Empty unless the
  // text holds one and findings are dense enough to gain from it.
  std::vector<std::uint64_t> non_ascii_blocks_;

  // True iff text[from, to) is known to be ASCII (short stretches only).
  [[nodiscard]] bool ascii_between(std::size_t from, std::size_t to) const noexcept;
};

// Sorts and de-duplicates `candidates` in place and converts them. Throws InvariantViolation for a
// candidate that breaks the detector contract.
[[nodiscard]] std::vector<Finding> finalize(std::string_view text, Candidates& candidates);

// The candidates of a scan, for a FindingStream.
[[nodiscard]] Candidates scan_candidates(std::string_view text, const ScanConfig& config);

// The preference among overlapping findings: `less` means `a` is preferred.
[[nodiscard]] std::weak_ordering overlap_preference(const Finding& a, const Finding& b) noexcept;

}  // namespace quilbay

#endif  // QUILBAY_SCAN_SCAN_H_
