// apply_transformations with outside material: pseudonyms and token literals come from the
// caller's lookup tables, land in the output and the records, and a missing entry fails at the
// strategy's path. Python reaches this only through the provider-backed manager.
#include "quilbay/transform/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/matchers.h"

namespace quilbay {
namespace {

using ::quilbay::testing::IsOkAndHolds;

Finding at(std::string_view text, std::uint64_t start, std::uint64_t end, std::string entity) {
  return Finding{std::move(entity), std::string(text.substr(start, end - start)), {start, end}, {start, end}, "d", {}, {}};
}

TransformationConfig config_of(std::string_view doc) {
  auto parsed = parse_transformation_config(Json::parse(doc));
  EXPECT_TRUE(parsed.has_value());
  return *parsed;
}

constexpr std::string_view TEXT = "mail a@b.io call 555-0100 mail a@b.io";
constexpr std::string_view CONFIG = R"({"default": {"strategy": "redact"}, "overrides": {
    "EMAIL": {"strategy": "pseudonymize", "key_ref": "k", "key_version": "7"},
    "a/b": {"strategy": "tokenize", "token_ref": "vault"}}})";

std::vector<Finding> selection() { return {at(TEXT, 5, 11, "EMAIL"), at(TEXT, 17, 25, "a/b"), at(TEXT, 31, 37, "EMAIL")}; }

TEST(ApplyTransformations, WritesLookedUpPseudonymsAndTokens) {
  const TransformationConfig config = config_of(CONFIG);
  std::vector<std::string> asked;
  ReplacementTables tables;
  tables.pseudonyms = [&](const PseudonymizeConfig& strategy, std::string_view text) -> std::optional<PseudonymReplacement> {
    asked.push_back(strategy.key_ref + "/" + strategy.key_version.value_or("-") + ":" + std::string(text));
    return PseudonymReplacement{"P" + std::to_string(text.size()), "v9"};
  };
  const TokenResults tokens = {{"1", {"TOKEN-LITERAL", "t3"}}};  // id = position in the selection
  tables.tokens = &tokens;

  const auto result = apply_transformations(TEXT, selection(), config, tables);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "mail P6 call TOKEN-LITERAL mail P6");
  EXPECT_THAT(asked, ::testing::ElementsAre("k/7:a@b.io", "k/7:a@b.io"));
  const auto& records = result->transformations;
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].strategy.kind(), StrategyKind::Pseudonymize);
  EXPECT_EQ(records[0].key_ref, "k");
  EXPECT_EQ(records[0].resolved_key_version, "v9");
  EXPECT_EQ(records[0].token_ref, std::nullopt);
  EXPECT_EQ(records[1].token_ref, "vault");
  EXPECT_EQ(records[1].resolved_token_version, "t3");
  EXPECT_EQ(records[1].key_ref, std::nullopt);
  EXPECT_EQ(records[1].output_byte_range, (TextRange{13, 26}));
  EXPECT_EQ(records[2].output_byte_range, (TextRange{32, 34}));
  // Each record's strategy is the one applied, parameters included, though records share it.
  EXPECT_EQ(records[0].strategy, config.strategy_for("EMAIL"));
  EXPECT_EQ(records[2].strategy, config.strategy_for("EMAIL"));
  EXPECT_EQ(records[1].strategy, config.strategy_for("a/b"));

  // A copy owns its fields: changing it leaves the record it came from as it was.
  Transformation copy = records[0];
  EXPECT_EQ(copy, records[0]);
  copy.key_ref = std::nullopt;
  copy.resolved_key_version = std::string("other");
  EXPECT_EQ(records[0].key_ref, "k");
  EXPECT_EQ(records[0].resolved_key_version, "v9");
  EXPECT_NE(copy, records[0]);
}

TEST(ApplyTransformations, MissingMaterialFailsAtTheStrategyPath) {
  const TransformationConfig config = config_of(CONFIG);
  const auto no_keys = apply_transformations(TEXT, selection(), config);
  ASSERT_FALSE(no_keys.has_value());
  EXPECT_EQ(no_keys.error().code, ErrorCode::key_provider_required);
  EXPECT_EQ(no_keys.error().path, "/overrides/EMAIL/key_ref");

  // A lookup that knows no key for the selector is the same as no lookup at all.
  ReplacementTables tables;
  tables.pseudonyms = [](const PseudonymizeConfig&, std::string_view) -> std::optional<PseudonymReplacement> {
    return PseudonymReplacement{"P", "v"};
  };
  const TokenResults wrong_id = {{"0", {"T", "t"}}};
  tables.tokens = &wrong_id;
  const auto no_token = apply_transformations(TEXT, selection(), config, tables);
  ASSERT_FALSE(no_token.has_value());
  EXPECT_EQ(no_token.error().code, ErrorCode::token_provider_required);
  EXPECT_EQ(no_token.error().path, "/overrides/a~1b/token_ref");
  EXPECT_EQ(no_token.error().reason, std::nullopt);

  tables.pseudonyms = [](const PseudonymizeConfig&, std::string_view) { return std::optional<PseudonymReplacement>{}; };
  EXPECT_EQ(apply_transformations(TEXT, selection(), config, tables).error().code, ErrorCode::key_provider_required);
}

TEST(ApplyTransformations, RedactAloneNeedsNoTables) {
  const TransformationConfig config = config_of(R"({"default": {"strategy": "redact"}})");
  EXPECT_THAT(apply_transformations(TEXT, selection(), config),
              IsOkAndHolds(::testing::Field(&TransformResult::text, "mail [EMAIL] call [a/b] mail [EMAIL]")));
}

// The scanner's findings skip validation, and a list that needs no choosing is kept as it stands;
// either way the selection must be the validated one.
TEST(SelectScanned, AgreesWithTheValidatedSelection) {
  constexpr std::string_view text = "call 555-0100 or mail a@b.io, a@b.io";
  const Finding phone = at(text, 5, 13, "PHONE"), digits = at(text, 9, 13, "ZIP_CODE"), mail = at(text, 22, 28, "EMAIL");
  const Finding allowed = at(text, 30, 36, "EMAIL"), comma = at(text, 28, 30, "OTHER"), whole = at(text, 5, 28, "OTHER");
  const std::vector<std::vector<Finding>> lists = {
      {}, {phone}, {phone, mail}, {mail, phone}, {mail, comma, allowed}, {phone, digits}, {phone, phone},
      {phone, mail, whole}, {allowed}, {phone, allowed, mail}};
  for (const std::string_view doc :
       {R"({"default": {"strategy": "redact"}})", R"({"default": {"strategy": "redact"}, "entities": ["EMAIL", "OTHER"]})",
        R"({"default": {"strategy": "redact"}, "allow": {"exact": {"EMAIL": ["a@b.io"]}}})"}) {
    const TransformationConfig config = config_of(doc);
    for (const auto& findings : lists) {
      const auto validated = select_findings(text, findings, config);
      ASSERT_TRUE(validated.has_value());
      EXPECT_EQ(select_scanned(findings, config), *validated) << doc << " with " << findings.size() << " findings";
    }
  }
}

}  // namespace
}  // namespace quilbay
