// Overlap resolution: the sorted sweep must keep exactly what the repeated selection keeps
// whenever preference is a total order, and both must keep a finding iff no more preferred kept
// finding overlaps it. Random finding sets from a seeded generator, so a failure reproduces.
#include "transform/overlap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "quilbay/scan/scan.h"

namespace quilbay {
namespace {

bool overlaps(const Finding& a, const Finding& b) {
  return a.byte_range.start < b.byte_range.end && b.byte_range.start < a.byte_range.end;
}

// Findings over an ASCII text (byte and code-point ranges agree), de-duplicated by (entity type,
// span) and in position order, as select_findings hands them over. Small value pools make ties
// in every preference step likely. With `total`, a finding carries a confidence exactly when its
// length is odd, which keeps preference total; otherwise confidences are mixed at random.
std::vector<Finding> random_findings(std::mt19937& rng, bool total) {
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  static const char* const ENTITIES[] = {"EMAIL", "PHONE", "SSN"};
  static const char* const DETECTORS[] = {"a", "b"};
  static const float CONFIDENCES[] = {0.25f, 0.5f, 0.75f};
  std::map<std::tuple<std::string, std::uint64_t, std::uint64_t>, Finding> unique;
  const int count = pick(0, 40);
  for (int i = 0; i < count; ++i) {
    Finding f;
    const std::uint64_t start = pick(0, 60);
    const std::uint64_t length = pick(1, 12);
    f.entity_type = ENTITIES[pick(0, 2)];
    f.byte_range = f.codepoint_range = {start, start + length};
    f.matched_text = std::string(length, 'x');
    f.detector_name = DETECTORS[pick(0, 1)];
    if (pick(0, 1)) f.detector_version = std::to_string(pick(0, 1));
    if (total ? length % 2 == 1 : pick(0, 1) == 1) f.confidence = CONFIDENCES[pick(0, 2)];
    unique.try_emplace({f.entity_type, start, start + length}, std::move(f));
  }
  std::vector<Finding> out;
  for (auto& [key, f] : unique) out.push_back(std::move(f));
  std::ranges::stable_sort(out, [](const Finding& a, const Finding& b) {
    return std::tie(a.codepoint_range.start, a.codepoint_range.end, a.entity_type) <
           std::tie(b.codepoint_range.start, b.codepoint_range.end, b.entity_type);
  });
  return out;
}

std::vector<const Finding*> pointers(const std::vector<Finding>& findings) {
  std::vector<const Finding*> out;
  for (const Finding& f : findings) out.push_back(&f);
  return out;
}

TEST(OverlapResolution, SweepAgreesWithRepeatedSelectionWhenPreferenceIsTotal) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    const std::vector<Finding> findings = random_findings(rng, /*total=*/true);
    const auto input = pointers(findings);
    ASSERT_TRUE(internal::preference_is_total(input));
    const auto swept = internal::resolve_by_sweep(input);
    const auto selected = internal::resolve_by_repeated_selection(input);
    ASSERT_EQ(swept, selected) << "round " << round;

    // The defining property: kept findings are disjoint, and every dropped finding overlaps a
    // kept one that is preferred over it.
    for (std::size_t i = 1; i < selected.size(); ++i)
      ASSERT_LE(selected[i - 1]->byte_range.end, selected[i]->byte_range.start) << "round " << round;
    for (const Finding* f : input) {
      if (std::ranges::find(selected, f) != selected.end()) continue;
      ASSERT_TRUE(std::ranges::any_of(selected, [&](const Finding* k) {
        return overlaps(*k, *f) && overlap_preference(*k, *f) < 0;
      })) << "round " << round;
    }
  }
}

TEST(OverlapResolution, MixedConfidencesAtOneLengthAreNotTotal) {
  std::mt19937 rng(7);
  int mixed = 0;
  for (int round = 0; round < 500; ++round) {
    const std::vector<Finding> findings = random_findings(rng, /*total=*/false);
    const auto input = pointers(findings);
    std::map<std::uint64_t, std::set<bool>> kinds;
    for (const Finding& f : findings)
      kinds[f.codepoint_range.end - f.codepoint_range.start].insert(f.confidence.has_value());
    const bool expected = std::ranges::all_of(kinds, [](const auto& entry) { return entry.second.size() == 1; });
    ASSERT_EQ(internal::preference_is_total(input), expected) << "round " << round;
    mixed += !expected;

    // Whatever the preference, repeated selection leaves no two kept findings overlapping.
    const auto selected = internal::resolve_by_repeated_selection(input);
    for (std::size_t i = 1; i < selected.size(); ++i)
      ASSERT_LE(selected[i - 1]->byte_range.end, selected[i]->byte_range.start) << "round " << round;
  }
  EXPECT_GT(mixed, 100);  // the generator really exercises the fallback condition
}

}  // namespace
}  // namespace quilbay
