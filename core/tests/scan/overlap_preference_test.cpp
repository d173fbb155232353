// overlap_preference: each step of the order, and finalize's sort and de-duplication.
#include <gtest/gtest.h>

#include "quilbay/scan/scan.h"

namespace quilbay {
namespace {

Finding make(std::uint64_t start, std::uint64_t end, std::optional<float> confidence = std::nullopt,
             std::string entity = "EMAIL") {
  Finding f;
  f.entity_type = std::move(entity);
  f.matched_text = std::string(end - start, 'x');
  f.byte_range = {start, end};
  f.codepoint_range = {start, end};
  f.detector_name = "d";
  f.confidence = confidence;
  return f;
}

TEST(OverlapPreference, StepsInOrder) {
  using std::weak_ordering;
  // containment decides regardless of confidence
  EXPECT_EQ(overlap_preference(make(0, 10, 0.1f), make(2, 5, 0.9f)), weak_ordering::less);
  EXPECT_EQ(overlap_preference(make(2, 5, 0.9f), make(0, 10, 0.1f)), weak_ordering::greater);
  // same start: the longer end wins
  EXPECT_EQ(overlap_preference(make(0, 5), make(0, 8)), weak_ordering::greater);
  // partial overlap with equal length: confidence, then the earlier start
  EXPECT_EQ(overlap_preference(make(0, 5, 0.2f), make(3, 8, 0.8f)), weak_ordering::greater);
  EXPECT_EQ(overlap_preference(make(0, 5), make(3, 8)), weak_ordering::less);
  EXPECT_EQ(overlap_preference(make(0, 5, 0.2f), make(3, 8)), weak_ordering::less);  // one absent: no decision
  // total order on floats: 0.0 is preferred over -0.0
  EXPECT_EQ(overlap_preference(make(0, 5, -0.0f), make(3, 8, 0.0f)), weak_ordering::greater);
  // identical ranges: entity name, detector name, version
  EXPECT_EQ(overlap_preference(make(0, 5, {}, "EMAIL"), make(0, 5, {}, "PHONE")), weak_ordering::less);
  Finding versioned = make(0, 5);
  versioned.detector_version = "0.4.4";
  EXPECT_EQ(overlap_preference(make(0, 5), versioned), weak_ordering::less);
  Finding older = versioned;
  older.detector_version = "0.4.3";
  EXPECT_EQ(overlap_preference(older, versioned), weak_ordering::less);
  EXPECT_EQ(overlap_preference(versioned, versioned), weak_ordering::equivalent);
}

TEST(Finalize, SortsByStartThenLongerThenLabelAndDropsDuplicates) {
  const std::string text = "0123456789abcdef";
  Candidates candidates = {
      {4, 14, Label::NPI}, {4, 14, Label::PHONE}, {0, 3, Label::DATE},
      {4, 14, Label::NPI}, {4, 16, Label::EMAIL}, {1, 2, Label::ZIP_CODE},
  };
  const auto findings = finalize(text, candidates);
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> got;
  for (const auto& f : findings) got.emplace_back(f.byte_range.start, f.byte_range.end, f.entity_type);
  const decltype(got) expected = {{0, 3, "DATE"}, {1, 2, "ZIP_CODE"}, {4, 16, "EMAIL"}, {4, 14, "PHONE"}, {4, 14, "NPI"}};
  EXPECT_EQ(got, expected);
}

TEST(Finalize, RejectsCandidatesThatBreakTheDetectorContract) {
  const std::string text = "aé";  // bytes: a, 0xC3, 0xA9
  for (Candidate bad : {Candidate{0, 2, Label::EMAIL}, Candidate{2, 2, Label::EMAIL}, Candidate{3, 2, Label::EMAIL},
                        Candidate{0, 4, Label::EMAIL}, Candidate{2, 3, Label::EMAIL}}) {
    Candidates candidates = {bad};
    EXPECT_THROW((void)finalize(text, candidates), InvariantViolation);
  }
  Candidates good = {{1, 3, Label::EMAIL}};
  const auto findings = finalize(text, good);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].codepoint_range, (TextRange{1, 2}));
}

}  // namespace
}  // namespace quilbay
