// Validation of a caller-supplied finding against its source text.
#include "quilbay/findings/finding.h"

#include "internal/unicode.h"

#include <cmath>

namespace quilbay {
namespace {

using internal::is_continuation_byte;

}  // namespace

// The first failed check decides the result, and later checks rely on earlier ones. The index must
// have been built over the same text, or the byte comparison means nothing.
std::optional<FindingViolation> validate_finding_with_index(std::string_view text, const Finding& finding,
                                                            TextIndex& index) {
  const auto size = static_cast<std::uint64_t>(text.size());
  const auto [bstart, bend] = finding.byte_range;
  if (bstart >= bend) return FindingViolation::byte_range_empty;
  if (bend > size) return FindingViolation::byte_range_out_of_bounds;
  // The checks above give bstart < bend <= size, so text[bstart] exists; text[bend] does not when
  // bend equals size, hence that test comes first.
  const bool start_ok = bstart == 0 || !is_continuation_byte(text[bstart]);
  const bool end_ok = bend == size || !is_continuation_byte(text[bend]);
  if (!start_ok || !end_ok) return FindingViolation::byte_range_not_boundary;

  const auto [cstart, cend] = finding.codepoint_range;
  if (cstart >= cend) return FindingViolation::codepoint_range_empty;
  const TextPosition at_start = index.locate(cstart, OffsetUnit::CodePoint);
  const TextPosition at_end = index.locate(cend, OffsetUnit::CodePoint);
  // Getting back another position than the one asked for means the text has no such code-point
  // offset.
  if (at_start.codepoint != cstart || at_end.codepoint != cend) return FindingViolation::codepoint_range_out_of_bounds;
  if (at_start.byte != bstart || at_end.byte != bend) return FindingViolation::ranges_inconsistent;

  if (text.substr(bstart, bend - bstart) != finding.matched_text) return FindingViolation::matched_text_mismatch;

  if (finding.confidence) {
    const float c = *finding.confidence;
    // NaN passes both comparisons, so isfinite has to reject it. Both limits are themselves valid.
    if (!std::isfinite(c) || c < 0.0f || c > 1.0f) return FindingViolation::confidence_invalid;
  }
  return std::nullopt;
}

}  // namespace quilbay
