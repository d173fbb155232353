// The pure final step of a provider-backed transformation: a full round trip through
// tokenization and restoration, and the refusal of provider results fetched for another plan.
#include "quilbay/manager/provider_results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quilbay/tokens/restore.h"
#include "quilbay/tokens/token_literal.h"
#include "quilbay/transform/pseudonym.h"
#include "testing/matchers.h"
#include "tokens/finding_at.h"
#include "transform/key_wipe_fixture.h"

namespace quilbay {
namespace {

using testing::finding_at;

class ProviderResults : public testing::KeyWipeTest {
 protected:
  const std::string text = "mail ann@x.example or call 415-555-2671 now";
  const TransformationConfig config = *parse_transformation_config(Json::parse(R"({
      "default": {"strategy": "tokenize", "token_ref": "vault"},
      "overrides": {"EMAIL": {"strategy": "pseudonymize", "key_ref": "k"}}})"));
  // Input order differs from the selection's: EMAIL is position 0, PHONE position 1.
  const std::vector<Finding> findings = {finding_at(text, "415-555-2671", "PHONE"),
                                         finding_at(text, "ann@x.example", "EMAIL")};
  const std::vector<std::uint8_t> key_bytes = std::vector<std::uint8_t>(32, 0x11);

  std::vector<ResolvedKeyBinding> bindings(std::optional<std::string> version = std::nullopt, std::size_t size = 32) {
    std::vector<ResolvedKeyBinding> out;
    out.push_back({KeySelector{"k", std::move(version), "/overrides/EMAIL/key_ref"},
                   ResolvedKey{KeyMaterial(std::vector<std::uint8_t>(size, 0x11)), "kv3"}});
    return out;
  }
};

TEST_F(ProviderResults, RewritesWithKeysAndTokensAndRestoresBack) {
  {
    auto result = transform_with_provider_results(text, findings, config, "scope", bindings(),
                                                  {{"1", "pay", "tv1"}});
    ASSERT_TRUE(result.has_value());
    const std::string pseudonym_text = pseudonym(key_bytes, "ann@x.example");
    const std::string literal = build_token_literal("vault", "tv1", "pay");
    EXPECT_EQ(result->text, "mail " + pseudonym_text + " or call " + literal + " now");
    ASSERT_EQ(result->transformations.size(), 2u);
    const Transformation& email = result->transformations[0];
    EXPECT_EQ(email.key_ref, "k");
    EXPECT_EQ(email.resolved_key_version, "kv3");
    EXPECT_FALSE(email.token_ref.has_value());
    const Transformation& phone = result->transformations[1];
    EXPECT_EQ(phone.token_ref, "vault");
    EXPECT_EQ(phone.resolved_token_version, "tv1");
    EXPECT_EQ(phone.replacement, literal);

    EXPECT_THAT(required_restore_items(result->text),
                testing::IsOkAndHolds(::testing::ElementsAre(RestoreItem{"0", "vault", "tv1", "pay"})));
    auto restored = restore_with_results(result->text, {{"0", "415-555-2671"}});
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->text, "mail " + pseudonym_text + " or call 415-555-2671 now");
  }
  expect_all_zeroed(1);
}

TEST_F(ProviderResults, RefusesResultsThatDoNotMatchThePlan) {
  Finding wrong_text = findings[0];
  wrong_text.matched_text = "415-555-0000";
  const std::string with_literal = text + " " + build_token_literal("vault", "v", "p");
  struct Case {
    std::string_view why;
    std::vector<ResolvedKeyBinding> keys;
    std::vector<TokenizeResult> tokens;
    std::optional<std::string_view> scope = "scope";
    std::vector<Finding> findings;
    std::string_view input;
    ErrorCode code;
    std::optional<std::string> path;
  };
  const std::vector<TokenizeResult> good_tokens = {{"1", "pay", "tv1"}};
  Case cases[] = {
      {"no key", {}, good_tokens, "scope", findings, text, ErrorCode::key_provider_required, "/overrides/EMAIL/key_ref"},
      {"key for another version", bindings("2"), good_tokens, "scope", findings, text,
       ErrorCode::invalid_key_material, "/overrides/EMAIL/key_ref"},
      {"short key", bindings(std::nullopt, 16), good_tokens, "scope", findings, text,
       ErrorCode::invalid_key_material, "/overrides/EMAIL/key_ref"},
      {"token answer for another position", bindings(), {{"0", "pay", "tv1"}}, "scope", findings, text,
       ErrorCode::invalid_token_material, std::nullopt},
      {"no token answer", bindings(), {}, "scope", findings, text, ErrorCode::invalid_token_material, std::nullopt},
      {"no scope", bindings(), good_tokens, std::nullopt, findings, text, ErrorCode::token_provider_required,
       "/default/token_ref"},
      {"keys are checked before tokens", {}, {}, "scope", findings, text, ErrorCode::key_provider_required,
       "/overrides/EMAIL/key_ref"},
      {"findings are checked before keys", {}, {}, "scope", {findings[1], wrong_text}, text,
       ErrorCode::invalid_finding, "/findings/1/matched_text"},
      {"a tokenized finding over an existing literal", bindings(), good_tokens, "scope",
       {findings[1], finding_at(with_literal, "QBTOKENv1", "PHONE")}, with_literal, ErrorCode::invalid_token,
       "/default/token_ref"},
  };
  for (Case& c : cases) {
    releases().clear();
    const std::size_t keys = c.keys.size();
    auto result = transform_with_provider_results(c.input, c.findings, config, c.scope, std::move(c.keys),
                                                  std::move(c.tokens));
    ASSERT_FALSE(result.has_value()) << c.why;
    EXPECT_EQ(result.error().code, c.code) << c.why;
    EXPECT_EQ(result.error().path, c.path) << c.why;
    expect_all_zeroed(keys);
  }
}

}  // namespace
}  // namespace quilbay
