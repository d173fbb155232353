// The two overlap resolutions of select_findings, shared with their tests. Both keep a finding iff
// no more preferred kept finding overlaps it (byte ranges intersect; touching is not overlapping)
// and return the kept findings by byte start, byte end, entity type. Not a public interface.
#ifndef QUILBAY_TRANSFORM_OVERLAP_H_
#define QUILBAY_TRANSFORM_OVERLAP_H_

#include <span>
#include <vector>

#include "quilbay/findings/finding.h"

namespace quilbay::internal {

// True iff overlap_preference is a total order on `findings`: no two findings of equal code-point
// length differ in whether they carry a confidence. REQUIRES: position order, no duplicates.
[[nodiscard]] bool preference_is_total(std::span<const Finding* const> findings);

// Repeated selection: take the most preferred remaining finding (earliest among equals), drop
// what overlaps it, repeat. O(n^2); correct for any preference. REQUIRES: position order.
[[nodiscard]] std::vector<const Finding*> resolve_by_repeated_selection(std::span<const Finding* const> findings);

// Sorted sweep: stable sort by preference, accept each finding that overlaps nothing accepted so
// far. O(n log n). REQUIRES: position order and preference_is_total.
[[nodiscard]] std::vector<const Finding*> resolve_by_sweep(std::span<const Finding* const> findings);

}  // namespace quilbay::internal

#endif  // QUILBAY_TRANSFORM_OVERLAP_H_
