// Restoration: items per distinct literal, answer checks, and the ranges of each replacement.
#include "quilbay/tokens/restore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quilbay/tokens/token_literal.h"
#include "testing/matchers.h"

namespace quilbay {
namespace {

using ::testing::ElementsAre;
using testing::IsError;
using testing::IsOkAndHolds;

// The header "QBTOKENv1(15):" takes 14 bytes and the body 15: 7 for "vault", 3 each for "v1" and
// "p1", and two dots.
const std::string L1 = build_token_literal("vault", "v1", "p1");  // 29 bytes
const std::string L2 = build_token_literal("vault", "v2", "p2");

TEST(Restore, TextWithoutLiteralsIsReturnedUnchanged) {
  EXPECT_THAT(required_restore_items("Zoë, nothing here"), IsOkAndHolds(::testing::IsEmpty()));
  // An empty answer list is accepted because there are no items to answer. The same list is
  // refused as soon as the text holds a literal.
  EXPECT_THAT(restore_with_results("Zoë, nothing here", {}), IsOkAndHolds(RestoreResult{"Zoë, nothing here", {}}));
}

TEST(Restore, OneItemPerDistinctLiteralInOrderOfFirstAppearance) {
  // It shares version and payload with `L1` and differs only in the reference, yet it has to
  // become an item of its own: the whole literal is compared.
  const std::string same_payload_other_ref = build_token_literal("other", "v1", "p1");
  // `L2` comes first and so takes id "0", and its second occurrence adds no item. Literals may
  // also touch without a separator.
  const std::string text = L2 + " " + L1 + L2 + same_payload_other_ref;
  EXPECT_THAT(required_restore_items(text),
              IsOkAndHolds(ElementsAre(RestoreItem{"0", "vault", "v2", "p2"}, RestoreItem{"1", "vault", "v1", "p1"},
                                       RestoreItem{"2", "other", "v1", "p1"})));
}

TEST(Restore, WritesEachOccurrenceWithItsRanges) {
  // The byte offsets below are worked out from this length, so the test stops here if the literal
  // layout changes.
  ASSERT_EQ(L1.size(), 29u);
  // Bytes: "Zoë " 0..5, L1 5..34, " and " 34..39, L2 39..68, "/" 68..69, L1 69..98, L1 98..127.
  const std::string text = "Zoë " + L1 + " and " + L2 + "/" + L1 + L1 + " ü";
  // Answered out of order; "Ωmega€" is 9 bytes and 6 code points, and the empty value removes L2.
  auto restored = restore_with_results(text, {{"1", ""}, {"0", "Ωmega€"}});
  ASSERT_TRUE(restored.has_value());
  // The spaces around the removed `L2` are not tidied up; " and " is followed directly by "/".
  EXPECT_EQ(restored->text, "Zoë Ωmega€ and /Ωmega€Ωmega€ ü");
  // The ranges are passed as source bytes, source code points, output bytes, output code points.
  const auto record = [](std::string version, TextRange src_b, TextRange src_c, TextRange out_b, TextRange out_c) {
    return Restoration{"vault", std::move(version), src_b, src_c, out_b, out_c};
  };
  // The "ë" puts code points one behind bytes from the start. Each "Ωmega€" adds 9 bytes but 6
  // code points, so the output gap grows by 3 each time: 5 and 4, then 19 and 15, then 29 and 22.
  // The emptied `L2` still has a record, with an empty output range.
  EXPECT_THAT(restored->restorations, ElementsAre(record("v1", {5, 34}, {4, 33}, {5, 14}, {4, 10}),
                                                  record("v2", {39, 68}, {38, 67}, {19, 19}, {15, 15}),
                                                  record("v1", {69, 98}, {68, 97}, {20, 29}, {16, 22}),
                                                  record("v1", {98, 127}, {97, 126}, {29, 38}, {22, 28})));
}

// `L1` occurs twice but needs one answer. Ids are compared as text, so "01" does not count as "1",
// and a single bad answer fails the whole call.
TEST(Restore, RefusesAnswersThatDoNotMatchTheItems) {
  const std::string text = L1 + " " + L2 + " " + L1;  // items "0" and "1"
  struct Case {
    std::vector<RestoredValue> answers;
    std::string_view why;
  };
  const Case cases[] = {
      {{{"0", "a"}, {"5", "b"}}, "id beyond the items"},
      {{{"0", "a"}, {"01", "b"}}, "id that only reads like an item's"},
      {{{"0", "a"}, {"1", "b"}, {"0", "c"}}, "id answered twice"},
      {{{"1", "b"}}, "item left unanswered"},
      {{{"", ""}}, "the one empty answer a malformed provider response becomes"},
      {{}, "no answers at all"},
  };
  for (const auto& c : cases) {
    auto restored = restore_with_results(text, c.answers);
    EXPECT_THAT(restored, IsError(ErrorCode::invalid_token_material, std::nullopt)) << c.why;
    if (!restored) EXPECT_FALSE(restored.error().path.has_value());
  }
}

TEST(Restore, MalformedLiteralFailsBeforeAnyAnswerIsLookedAt) {
  // The literal for item "0" is valid and the second call answers it, yet the text fails because
  // of the literal that follows. No partly restored text is returned.
  const std::string text = L1 + " QBTOKENv2(3):a.b";
  EXPECT_THAT(required_restore_items(text), IsError(ErrorCode::unsupported_token_version, std::nullopt));
  EXPECT_THAT(restore_with_results(text, {{"0", "x"}}), IsError(ErrorCode::unsupported_token_version, std::nullopt));
  // This text yields no item and gets no answer, so the malformed literal alone has to cause the
  // error.
  EXPECT_THAT(restore_with_results("QBTOKENv1(", {}), IsError(ErrorCode::invalid_token, std::nullopt));
}

}  // namespace
}  // namespace quilbay
