// Finding validation: each violation in its order, and the error built from it.
#include "quilbay/findings/finding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "quilbay/errors/privacy_error.h"

namespace quilbay {
namespace {

// Pins down how a finding is validated against its text, how a violation becomes an error, and how
// a detector name holds its characters. The table test gives each case a fresh index and compares
// the one violation reported. The next test sends thousands of findings through a shared index,
// since an index passed from one validation to the next must not let earlier lookups change later
// answers.
struct Case {
  const char* name;
  std::string text;
  TextRange bytes;
  TextRange codepoints;
  std::string matched;
  std::optional<float> confidence;
  std::optional<FindingViolation> expected;
};

// Several rows break more than one rule, and the expected value fixes which is reported. With {0,
// 10} on the five bytes of "hello", both ranges run past the end, yet the byte range is named.
TEST(ValidateFinding, ChecksRunInOrder) {
  using enum FindingViolation;
  // NaN compares false with any number, so a check written as c < 0 || c > 1 would let it through;
  // its row guards against that.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"multibyte ok", "é!", {0, 2}, {0, 1}, "é", {}, std::nullopt},
      {"inside a character", "é!", {0, 1}, {0, 1}, "\xC3", {}, byte_range_not_boundary},
      {"empty", "hello", {3, 3}, {3, 3}, "", {}, byte_range_empty},
      {"reversed", "hello", {4, 3}, {4, 3}, "", {}, byte_range_empty},
      {"past the end, boundary not checked", "hello", {0, 10}, {0, 10}, "hello", {}, byte_range_out_of_bounds},
      {"empty code points", "hello", {0, 2}, {1, 1}, "he", {}, codepoint_range_empty},
      {"code points past the end", "hello", {0, 5}, {0, 7}, "hello", {}, codepoint_range_out_of_bounds},
      {"ranges disagree", "hello", {0, 2}, {1, 3}, "he", {}, ranges_inconsistent},
      {"case differs", "Hello", {0, 5}, {0, 5}, "hello", {}, matched_text_mismatch},
      {"confidence 1", "hello", {0, 5}, {0, 5}, "hello", 1.0f, std::nullopt},
      {"confidence -0", "hello", {0, 5}, {0, 5}, "hello", -0.0f, std::nullopt},
      {"confidence above 1", "hello", {0, 5}, {0, 5}, "hello", 1.0000001f, confidence_invalid},
      {"confidence negative", "hello", {0, 5}, {0, 5}, "hello", -0.5f, confidence_invalid},
      {"confidence NaN", "hello", {0, 5}, {0, 5}, "hello", nan, confidence_invalid},
      {"confidence inf", "hello", {0, 5}, {0, 5}, "hello", inf, confidence_invalid},
      {"empty text", "", {0, 1}, {0, 1}, "", {}, byte_range_out_of_bounds},
  };
  for (const auto& c : cases) {
    Finding f{"EMAIL", c.matched, c.bytes, c.codepoints, "d", c.confidence, std::nullopt};
    TextIndex index(c.text);
    EXPECT_EQ(validate_finding_with_index(c.text, f, index), c.expected) << c.name;
  }
}

TEST(ValidateFinding, OrderOfValidationDoesNotMatter) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += i % 2 ? "ä" : "b";
  std::vector<Finding> findings;
  std::uint64_t byte = 0;
  // Three code points at a time give findings of 4 and 5 bytes in turn: "bäb", then "äbä". The
  // last starts at code point 9996, so code point 9999 belongs to none.
  for (std::uint64_t cp = 0; cp + 3 <= 10000; cp += 3) {
    const std::uint64_t start_byte = byte;
    std::uint64_t end_byte = start_byte;
    // Must mirror the loop that built the text: odd positions hold the two-byte "ä", even ones the
    // one-byte "b".
    for (std::uint64_t k = cp; k < cp + 3; ++k) end_byte += k % 2 ? 2 : 1;
    findings.push_back({"X", text.substr(start_byte, end_byte - start_byte), {start_byte, end_byte}, {cp, cp + 3}, "d"});
    byte = end_byte;
  }
  // The first lookup is near the end of the text and each later one lies before it, which an index
  // that can only advance would get wrong.
  TextIndex backward(text);
  for (auto it = findings.rbegin(); it != findings.rend(); ++it)
    ASSERT_EQ(validate_finding_with_index(text, *it, backward), std::nullopt);
  TextIndex forward(text);
  for (const auto& f : findings) ASSERT_EQ(validate_finding_with_index(text, f, forward), std::nullopt);
}

TEST(ValidateFinding, ErrorCarriesIndexFieldAndFixedMessage) {
  const PrivacyError e = invalid_finding(2, FindingViolation::confidence_invalid);
  EXPECT_EQ(e.code, ErrorCode::invalid_finding);
  EXPECT_EQ(e.reason, ErrorReason::invalid_confidence);
  EXPECT_EQ(e.path, "/findings/2/confidence");
  EXPECT_EQ(e.finding_index, 2u);
  EXPECT_EQ(e.display(), "finding confidence must be finite and in 0.0..=1.0");
  EXPECT_EQ(prefixed(e, "/transform").path, "/transform/findings/2/confidence");
  EXPECT_EQ(prefixed(internal_error("x"), "/transform").path, std::nullopt);
}

// Scanned findings refer to the engine's names; callers' names are owned. Either kind must read,
// compare and order by its text alone, and an owned name must outlive the string it came from,
// through copies and moves (a short name lives in the string's inline buffer, a long one on the
// heap).
TEST(DetectorName, ReadsAsItsTextWhateverHoldsIt) {
  static constexpr std::string_view ENGINE = "quilbay-core/email";
  for (const std::string text : {"d", "quilbay-core/email", "a caller's detector with a long name"}) {
    std::string source = text;
    DetectorName owned = source;
    // Overwrites the characters in place at the same length, so a name that merely pointed into
    // source would now read as a run of "x".
    source.assign(source.size(), 'x');
    const DetectorName copy = owned;
    DetectorName moved = std::move(owned);
    EXPECT_EQ(copy.view(), text);
    EXPECT_EQ(moved.view(), text);
    moved = copy;
    EXPECT_EQ(moved, copy);
    EXPECT_EQ(moved == DetectorName::constant(ENGINE), text == ENGINE);
    EXPECT_EQ(moved <=> DetectorName::constant(ENGINE), std::string_view(text) <=> ENGINE);
  }
  DetectorName constant = DetectorName::constant(ENGINE);
  const DetectorName moved = std::move(constant);
  EXPECT_EQ(moved, DetectorName(std::string(ENGINE)));
  // Equal pointers show that moving a constant name keeps referring to ENGINE's storage instead of
  // copying the characters.
  EXPECT_EQ(moved.view().data(), ENGINE.data());
}

}  // namespace
}  // namespace quilbay
