// Tokenization items from findings, token provider failures, and the validation of provider results.
#include "quilbay/tokens/tokenize.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quilbay/tokens/token_literal.h"
#include "testing/matchers.h"
#include "tokens/finding_at.h"

namespace quilbay {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::finding_at;
using testing::IsError;
using testing::IsOkAndHolds;

TransformationConfig config_of(const char* json) {
  // This helper also runs while the constants of this file are initialized. A bad configuration
  // there throws before any test starts, which ends the program.
  auto config = parse_transformation_config(Json::parse(json));
  if (!config) throw std::invalid_argument("bad test configuration");
  return std::move(*config);
}

std::vector<Finding> just(Finding finding) { return {std::move(finding)}; }

const TransformationConfig TOKENIZE_ALL = config_of(R"({"default": {"strategy": "tokenize", "token_ref": "vault"}})");

TEST(TokenizeItems, NoneWithoutTokenizedFindingsAndThenNoScopeIsNeeded) {
  const std::string text = "mail a@b.example";
  // PHONE would be tokenized, but the text has no PHONE finding. What counts is the strategy of
  // the findings present, not whether the configuration mentions tokenizing, so a missing scope is
  // accepted.
  const TransformationConfig redact = config_of(R"({"default": {"strategy": "redact"},
      "overrides": {"PHONE": {"strategy": "tokenize", "token_ref": "vault"}}})");
  EXPECT_THAT(required_tokenization_items(text, just(finding_at(text, "a@b.example", "EMAIL")), redact, std::nullopt),
              IsOkAndHolds(IsEmpty()));
}

TEST(TokenizeItems, OnePerSelectedFindingWithItsPosition) {
  // The pseudonymized EMAIL takes position 0, so the tokenized ones are items "1" and "2", and
  // equal texts are not merged.
  const std::string text = "x@y.example 415-555-2671 415-555-2671";
  // The override's reference "phones" must appear in the items instead of the default "vault".
  const TransformationConfig config = config_of(R"({"default": {"strategy": "tokenize", "token_ref": "vault"},
      "overrides": {"EMAIL": {"strategy": "pseudonymize", "key_ref": "k"},
                    "PHONE": {"strategy": "tokenize", "token_ref": "phones"}}})");
  // The email takes bytes 0 to 11 and the numbers start at 12 and 25, so searching from byte 20
  // yields the second one. The list runs backwards through the text, yet positions are given in
  // text order, which is why the email, listed last, is number 0.
  const std::vector<Finding> findings = {finding_at(text, "415-555-2671", "PHONE", 20),
                                         finding_at(text, "415-555-2671", "PHONE"),
                                         finding_at(text, "x@y.example", "EMAIL")};
  EXPECT_THAT(required_tokenization_items(text, findings, config, "scope-1"),
              IsOkAndHolds(ElementsAre(TokenizeItem{"1", "415-555-2671", "phones"},
                                       TokenizeItem{"2", "415-555-2671", "phones"})));
}

TEST(TokenizeItems, RefusesWhatCannotBeTokenized) {
  // The header takes 14 bytes and the body 14, so the four characters from offset 20 lie well
  // inside the literal.
  const std::string literal = build_token_literal("vault", "v1", "p");
  const std::string text = "a " + literal + " QBTOKENv1(99):bad b";
  struct Case {
    Finding finding;
    std::optional<std::string_view> scope;
    // An empty `code` means that the finding is accepted and gives a single item.
    std::optional<ErrorCode> code;
    std::string_view why;
  };
  // Touching a literal with part of the range is enough to be refused: " QBTOK" begins one byte
  // before it. The text "QBTOKENv1(99):bad" claims more bytes than follow, so it is no literal and
  // may be tokenized like other text.
  const Case cases[] = {
      {finding_at(text, "a", "NAME"), std::nullopt, ErrorCode::token_provider_required, "no scope"},
      {finding_at(text, literal, "NAME"), "s", ErrorCode::invalid_token, "the whole literal"},
      {finding_at(text, literal.substr(20, 4), "NAME"), "s", ErrorCode::invalid_token, "inside the literal"},
      {finding_at(text, " QBTOK", "NAME"), "s", ErrorCode::invalid_token, "straddling its start"},
      {finding_at(text, "QBTOKENv1(99):bad", "NAME"), "s", std::nullopt, "a malformed literal is text"},
      {finding_at(text, " b", "NAME"), "s", std::nullopt, "after the literals"},
  };
  for (const auto& c : cases) {
    auto items = required_tokenization_items(text, just(c.finding), TOKENIZE_ALL, c.scope);
    if (!c.code) {
      EXPECT_THAT(items, IsOkAndHolds(ElementsAre(TokenizeItem{"0", c.finding.matched_text, "vault"}))) << c.why;
      continue;
    }
    EXPECT_THAT(items, IsError(*c.code, std::nullopt)) << c.why;
    // The path names the token reference of the strategy that applied to the finding, here the
    // default one, both for a missing scope and for an existing literal.
    if (!items) EXPECT_EQ(items.error().path, "/default/token_ref") << c.why;
  }
  // The error is taken directly from the result, which requires the call to fail; the loop above
  // covers the same finding.
  const PrivacyError e = required_tokenization_items(text, just(finding_at(text, literal, "NAME")), TOKENIZE_ALL, "s").error();
  EXPECT_EQ(e.message, "tokenization cannot select an existing canonical token");
}

TEST(TokenizeItems, FindingErrorsComeFirst) {
  Finding bad = finding_at("abc", "b", "NAME");
  // The range still covers "b", so the stored text no longer agrees with it. The scope is missing
  // too, which would give `token_provider_required` if findings were not validated first.
  bad.matched_text = "B";
  EXPECT_THAT(required_tokenization_items("abc", just(bad), TOKENIZE_ALL, std::nullopt),
              IsError(ErrorCode::invalid_finding, ErrorReason::matched_text_mismatch));
}

// Both items have the same text but different references, so an answer can be assigned correctly
// only through its id.
const std::vector<TokenizeItem> ITEMS = {{"0", "a@b.example", "vault"}, {"1", "a@b.example", "other"}};

// The table is keyed by item id. The provider supplies the payload and version, while the token
// reference in each literal comes from the item.
TEST(TokenizeResults, BuildLiteralsFromTheMatchingItems) {
  // Reverse order, and a version with surrounding spaces kept as received.
  auto table = validate_tokenize_results(ITEMS, {{"1", "p1", " v 2 "}, {"0", std::string("\0\xff", 2), "v1"}});
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->size(), 2u);
  // The payload holds a zero byte and a byte that is not UTF-8, and both must reach the literal
  // unchanged.
  EXPECT_EQ(table->at("0").literal, build_token_literal("vault", "v1", std::string("\0\xff", 2)));
  EXPECT_EQ(table->at("0").resolved_version, "v1");
  EXPECT_EQ(table->at("1").resolved_version, " v 2 ");
  // Parsing the literal again shows that the spaces around "v 2" survive in the encoded form too,
  // not just in the table.
  auto parsed = parse_tokens(table->at("1").literal);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->at(0).token_ref, "other");
  EXPECT_EQ(parsed->at(0).resolved_version, " v 2 ");
}

TEST(TokenizeResults, RefuseAnswersThatDoNotMatchTheItems) {
  struct Case {
    std::vector<TokenizeResult> results;
    std::string_view why;
  };
  // Each row breaks one rule for the items "0" and "1". A version of nothing but white space
  // counts as blank, including the wide space U+2003, whereas spaces around other characters are
  // kept. The byte 0xFF cannot occur in UTF-8.
  const Case cases[] = {
      {{{"0", "p", "v"}, {"2", "p", "v"}}, "unknown id"},
      {{{"0", "", "v"}, {"1", "p", "v"}}, "empty payload"},
      {{{"0", "p", "v"}, {"1", "p", " \u2003"}}, "blank version"},
      {{{"0", "p", "v"}, {"1", "p", "\xff"}}, "version that is not UTF-8"},
      {{{"0", "p", "v"}, {"1", "p", "v"}, {"0", "q", "v"}}, "repeated id"},
      {{{"1", "p", "v"}}, "item left unanswered"},
      {{{"", "", ""}}, "the one empty result a malformed provider response becomes"},
  };
  // One bad result refuses the whole set, so no table with the remaining good entries is returned.
  // The error has no path because the fault lies in the answer and not in the configuration.
  for (const auto& c : cases) {
    auto table = validate_tokenize_results(ITEMS, c.results);
    EXPECT_THAT(table, IsError(ErrorCode::invalid_token_material, std::nullopt)) << c.why;
    if (!table) EXPECT_FALSE(table.error().path.has_value()) << c.why;
  }
}

}  // namespace
}  // namespace quilbay
