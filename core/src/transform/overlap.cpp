// Overlap resolution among selected findings: the repeated selection that defines the result,
// and the sorted sweep that reaches the same result in O(n log n) when preference is total.
#include "transform/overlap.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "quilbay/scan/scan.h"

namespace quilbay::internal {
namespace {

bool overlaps(const Finding& a, const Finding& b) noexcept {
  return a.byte_range.start < b.byte_range.end && b.byte_range.start < a.byte_range.end;
}

bool prefers(const Finding& a, const Finding& b) noexcept { return overlap_preference(a, b) < 0; }

void sort_by_byte_position(std::vector<const Finding*>& kept) {
  std::ranges::stable_sort(kept, [](const Finding* a, const Finding* b) {
    if (a->byte_range.start != b->byte_range.start) return a->byte_range.start < b->byte_range.start;
    if (a->byte_range.end != b->byte_range.end) return a->byte_range.end < b->byte_range.end;
    return a->entity_type < b->entity_type;
  });
}

}  // namespace

bool preference_is_total(std::span<const Finding* const> findings) {
  std::map<std::uint64_t, bool> has_confidence_by_length;
  for (const Finding* f : findings) {
    const std::uint64_t length = f->codepoint_range.end - f->codepoint_range.start;
    const auto [it, inserted] = has_confidence_by_length.try_emplace(length, f->confidence.has_value());
    if (!inserted && it->second != f->confidence.has_value()) return false;
  }
  return true;
}

std::vector<const Finding*> resolve_by_repeated_selection(std::span<const Finding* const> findings) {
  std::vector<const Finding*> remaining(findings.begin(), findings.end());
  std::vector<const Finding*> kept;
  while (!remaining.empty()) {
    // Only a strictly preferred later finding replaces the choice, so among equals the earliest
    // wins; with an intransitive preference this scan order is part of the definition.
    const Finding* chosen = remaining.front();
    for (const Finding* f : remaining)
      if (prefers(*f, *chosen)) chosen = f;
    kept.push_back(chosen);
    std::erase_if(remaining, [&](const Finding* f) { return f == chosen || overlaps(*f, *chosen); });
  }
  sort_by_byte_position(kept);
  return kept;
}

std::vector<const Finding*> resolve_by_sweep(std::span<const Finding* const> findings) {
  // With a total preference, findings that overlap nothing outside their cluster (a maximal run
  // of transitively overlapping findings) are decided within it, so only clusters are sorted.
  // Scanner output is mostly clusters of one.
  std::vector<const Finding*> kept;
  std::vector<const Finding*> cluster;
  std::map<std::uint64_t, const Finding*> accepted;  // by byte start; never overlapping
  const auto resolve_cluster = [&] {
    if (cluster.size() == 1) {
      kept.push_back(cluster.front());
    } else {
      std::ranges::stable_sort(cluster, [](const Finding* a, const Finding* b) { return prefers(*a, *b); });
      accepted.clear();
      for (const Finding* f : cluster) {
        // Only the accepted neighbours around the candidate's start can overlap it.
        const auto next = accepted.lower_bound(f->byte_range.start);
        if (next != accepted.end() && next->second->byte_range.start < f->byte_range.end) continue;
        if (next != accepted.begin() && std::prev(next)->second->byte_range.end > f->byte_range.start) continue;
        accepted.emplace_hint(next, f->byte_range.start, f);
      }
      for (const auto& [start, f] : accepted) kept.push_back(f);
    }
    cluster.clear();
  };

  std::uint64_t cluster_end = 0;
  for (const Finding* f : findings) {
    if (!cluster.empty() && f->byte_range.start >= cluster_end) resolve_cluster();
    if (cluster.empty()) cluster_end = 0;
    cluster.push_back(f);
    cluster_end = std::max(cluster_end, f->byte_range.end);
  }
  if (!cluster.empty()) resolve_cluster();
  return kept;
}

}  // namespace quilbay::internal
