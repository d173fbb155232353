// Structured planning and the provider-result steps that only the provider-backed road uses:
// leaf numbering and structured token ids, one key per document, the restore inventory and the
// mapping between document-wide and per-leaf restore ids. The provider-free functions are
// exercised from Python.
#include "quilbay/structured/structured_transform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quilbay/tokens/token_literal.h"
#include "quilbay/transform/pseudonym.h"
#include "testing/matchers.h"

namespace quilbay::structured {
namespace {

using ::quilbay::testing::IsError;
using ::testing::ElementsAre;
using ::testing::Field;

// A finding over the first occurrence of `part` in the ASCII string at `path` of `document`.
StructuredFinding finding_on(const Json& document, const std::string& path, std::string_view part,
                             std::string entity = "SECRET") {
  // The result of `resolve_pointer` is used without a check, so `path` has to name an existing
  // string in `document`. The value is held by reference, and its offsets are the offsets into the
  // document itself.
  const std::string& value = resolve_pointer(document, path)->get_ref<const std::string&>();
  // `part` has to occur in the string, because the position goes straight into the range. For
  // "tok2" in "tok1 tok2" it is 5, which gives the range 5 to 9.
  const std::uint64_t start = value.find(part);
  const TextRange range{start, start + part.size()};
  // The same range is stored twice, once for bytes and once for code points. The two agree as long
  // as the text is ASCII, which is why text with wider characters needs another helper.
  return {path, Finding{std::move(entity), std::string(part), range, range, "test/detector", std::nullopt, std::nullopt}};
}

// The parse result is dereferenced unchecked, so `text` must be a valid configuration. A test that
// expects a configuration error cannot go through here.
TransformationConfig config_of(const char* text) { return *parse_transformation_config(Json::parse(text)); }

// What the manager's last step does for a document: select, then check the fetched results and
// rewrite the selection.
Result<StructuredTransformResult> rewrite_with(const Json& document, const std::vector<StructuredFinding>& findings,
                                               const TransformationConfig& config, std::optional<std::string_view> scope,
                                               std::vector<ResolvedKeyBinding> bindings,
                                               std::vector<TokenizeResult> results) {
  // An error from the selection is handed on unchanged, so a test sees the same code and path
  // whichever of the two steps failed.
  auto selected = selected_leaves(document, findings, config);
  if (!selected) return fail(std::move(selected.error()));
  return rewrite_selected_leaves(document, *selected, config, scope, std::move(bindings), std::move(results));
}

// The ids keep the order of the items, so comparing the result with `ElementsAre` verifies the
// order as well as the numbering.
std::vector<std::string> ids_of(const std::vector<TokenizeItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.id);
  return ids;
}

// "a" has findings that the allowlist drops, "b" has none, "c" has two: "a" keeps number 0
// although nothing of it is tokenized, and "b" is not numbered at all.
class TokenIds : public ::testing::Test {
 protected:
  // The number under "n" stands in for values that cannot hold a finding; a later test expects it
  // to come through the rewrite as 7.
  const Json document = Json::parse(R"({"a": "skip", "b": "n/a", "c": "tok1 tok2", "n": 7})");
  // The allowlist is exact and per entity: it drops "skip" for SECRET, the default entity of
  // `finding_on`. The other findings fall to the default strategy and are tokenized with the
  // reference "vault".
  const TransformationConfig config =
      config_of(R"({"default": {"strategy": "tokenize", "token_ref": "vault"}, "allow": {"exact": {"SECRET": ["skip"]}}})");
  // The list is deliberately out of document order: "/c" comes before "/a", and "tok2" before
  // "tok1". This member is initialized from `document`, so it has to be declared after it.
  const std::vector<StructuredFinding> findings = {finding_on(document, "/c", "tok2"), finding_on(document, "/a", "skip"),
                                                   finding_on(document, "/c", "tok1")};
};

// Selection and item building are run as two separate steps here, so that the leaf numbers can be
// compared with the selection they come from.
TEST_F(TokenIds, LeavesAreNumberedBySelectionNotByTokenization) {
  auto selected = selected_leaves(document, findings, config);
  ASSERT_TRUE(selected);
  // The position in this list is the leaf number: "/a" is 0 and "/c" is 1, sorted although the
  // findings named "/c" first.
  ASSERT_THAT(*selected, ElementsAre(Field(&SelectedLeaf::path, "/a"), Field(&SelectedLeaf::path, "/c")));
  // The allowed leaf stays selected with an empty finding list. If it were removed, "/c" would
  // move to number 0 and its ids would become "0:0" and "0:1".
  EXPECT_TRUE((*selected)[0].findings.empty());
  auto items = leaf_token_items(*selected, config, "scope");
  ASSERT_TRUE(items);
  // An id is the leaf number, a colon and the position of the finding within that leaf, so both
  // tokens of "/c" begin with "1:".
  EXPECT_THAT(ids_of(*items), ElementsAre("1:0", "1:1"));
  // Position 0 belongs to "tok1", the first in the text, although "tok2" was listed ahead of it.
  EXPECT_EQ((*items)[0].exact_value, "tok1");
  // With tokens to make, a missing scope is an error rather than an empty list.
  EXPECT_THAT(leaf_token_items(*selected, config, std::nullopt),
              IsError(ErrorCode::token_provider_required, std::nullopt));
}

TEST_F(TokenIds, ResultsAreMatchedByFullIdInAnyOrder) {
  // The answers are in reverse order and carry different payloads and versions, so matching them
  // by position would swap the two literals in the expected text.
  std::vector<TokenizeResult> results = {{"1:1", "p-two", "v2"}, {"1:0", "p-one", "v1"}};
  auto done = rewrite_with(document, findings, config, "scope", {}, std::move(results));
  ASSERT_TRUE(done);
  // The space between the literals is the original one; text outside the findings is kept.
  const std::string expected =
      build_token_literal("vault", "v1", "p-one") + " " + build_token_literal("vault", "v2", "p-two");
  EXPECT_EQ(done->data["c"], expected);
  EXPECT_EQ(done->data["a"], "skip");
  EXPECT_EQ(done->data["n"], 7);
  // There is one record for each replaced finding. The allowed "skip" leaves none, although its
  // leaf was selected.
  ASSERT_EQ(done->transformations.size(), 2u);
  EXPECT_EQ(done->transformations[1].path, "/c");
  // The second record is the one for "tok2", so it has to carry the version answered for "1:1".
  EXPECT_EQ(done->transformations[1].transformation.resolved_token_version, "v2");

  // Each entry breaks the match between items "1:0" and "1:1" and the answers in one way: an id
  // absent, an id without its leaf number, or an id given twice. The last one is refused even
  // though both items are answered.
  const struct {
    const char* name;
    std::vector<TokenizeResult> results;
  } BAD[] = {
      {"missing 1:0", {{"1:1", "p", "v"}}},
      {"unprefixed id", {{"0", "p", "v"}, {"1", "p", "v"}}},
      {"repeated id", {{"1:0", "p", "v"}, {"1:0", "p", "v"}, {"1:1", "p", "v"}}},
  };
  // `rewrite_with` takes the results by value, so each table row is copied and stays intact.
  for (const auto& c : BAD)
    EXPECT_THAT(rewrite_with(document, findings, config, "scope", {}, c.results),
                IsError(ErrorCode::invalid_token_material, std::nullopt))
        << c.name;
}

// Three findings in three leaves share one strategy and one key reference, so the key is asked for
// once and its single binding serves the whole document.
TEST(StructuredKeys, OneSelectorPerDocumentWhateverTheLeaves) {
  const Json document = Json::parse(R"({"x": ["alpha beta", "gamma"], "y": "alpha"})");
  const TransformationConfig config = config_of(R"({"default": {"strategy": "pseudonymize", "key_ref": "k"}})");
  // "/y" is listed first although it comes last in the document, which makes the order of the
  // transformation records below meaningful.
  const std::vector<StructuredFinding> findings = {finding_on(document, "/y", "alpha"),
                                                   finding_on(document, "/x/0", "alpha"),
                                                   finding_on(document, "/x/1", "gamma")};
  auto selectors = required_key_selectors(document, findings, config);
  ASSERT_TRUE(selectors);
  ASSERT_EQ(selectors->size(), 1u);
  // The path points at the place in the configuration that names the key, not at a leaf of the
  // document.
  EXPECT_EQ((*selectors)[0].path, "/default/key_ref");

  const std::vector<std::uint8_t> key(32, 7);
  std::vector<ResolvedKeyBinding> bindings;
  // The binding reuses the selector that was returned, so it matches what the rewrite looks for.
  // `key` stays in the test to compute the expected pseudonyms.
  bindings.push_back({(*selectors)[0], ResolvedKey{KeyMaterial(key), "kv"}});
  // Pseudonymizing needs neither a scope nor token results, so both are left empty.
  auto done = rewrite_with(document, findings, config, std::nullopt, std::move(bindings), {});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->data["y"], pseudonym(key, "alpha"));
  // "alpha" gets the same pseudonym here as in "/y", because both are derived from the same key
  // and text. The unselected " beta" is kept.
  EXPECT_EQ(done->data["x"][0], pseudonym(key, "alpha") + " beta");
  EXPECT_EQ(done->data["x"][1], pseudonym(key, "gamma"));
  EXPECT_THAT(done->transformations,
              ElementsAre(Field(&StructuredTransformation::path, "/x/0"), Field(&StructuredTransformation::path, "/x/1"),
                          Field(&StructuredTransformation::path, "/y")));

  // The same document without a binding fails as a whole, and the error names the key reference
  // that could not be served.
  auto unbound = rewrite_with(document, findings, config, std::nullopt, {}, {});
  ASSERT_THAT(unbound, IsError(ErrorCode::key_provider_required, std::nullopt));
  // `IsError` compares the code and the reason but not the path, so the path needs its own
  // expectation.
  EXPECT_EQ(unbound.error().path, "/default/key_ref");
}

// A shared key is named by the strategy of its first finding in leaf order, not in list order
// and not in entity order.
TEST(StructuredKeys, SharedKeyTakesThePathOfItsFirstLeaf) {
  const Json document = Json::parse(R"({"a": "bee", "b": "ant", "c": "cat"})");
  // Entities A and B use the same key "k" through different overrides, so two configuration paths
  // could name it. C has a key of its own with a version.
  const TransformationConfig config = config_of(R"({"default": {"strategy": "redact"}, "overrides": {
      "A": {"strategy": "pseudonymize", "key_ref": "k"}, "B": {"strategy": "pseudonymize", "key_ref": "k"},
      "C": {"strategy": "pseudonymize", "key_ref": "j", "key_version": "2"}}})");
  // Key "k" would be named by A if list order or entity order decided, since A is listed before B
  // here. Leaf order puts B first, because its text is in "/a".
  const std::vector<StructuredFinding> findings = {finding_on(document, "/c", "cat", "C"),
                                                   finding_on(document, "/b", "ant", "A"),
                                                   finding_on(document, "/a", "bee", "B")};
  auto selectors = required_key_selectors(document, findings, config);
  ASSERT_TRUE(selectors);
  // The selector of "j" comes ahead of that of "k" although its leaf is the last one. Leaf order
  // therefore picks the path within a shared key, not the order of the selectors.
  EXPECT_THAT(*selectors, ElementsAre(Field(&KeySelector::path, "/overrides/C/key_ref"),
                                      Field(&KeySelector::path, "/overrides/B/key_ref")));
}

// Two literals whose bytewise order is the reverse of their order in the document, one of them
// in three leaves, and a leaf holding both in the order that makes its local ids differ from the
// document-wide ones.
class RestoreInventory : public ::testing::Test {
 protected:
  // The two literals differ only in the encoded payload, so that part alone decides their bytewise
  // order.
  const std::string low = build_token_literal("ref", "v", "AAA");
  const std::string high = build_token_literal("ref", "v", "zzz");
  Json document;

  void SetUp() override {
    // The expected ids rest on this order, so the fixture stops here if the encoding ever sorts
    // the two the other way round.
    ASSERT_LT(low, high);
    // In "/c" the higher literal comes first. Numbered within that leaf it would be 0, while for
    // the whole document it is 1, so ids that are not mapped would swap the values.
    document = {{"a", high}, {"b", {"x " + low, low + "!"}}, {"c", high + " and " + low}, {"d", 12}};
  }
};

// Five occurrences give two entries. The lower literal gets id "0" although the first leaf, "/a",
// holds the higher one.
TEST_F(RestoreInventory, IdsFollowTheLiteralsNotTheDocument) {
  auto entries = restore_inventory(document);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].id, "0");
  EXPECT_EQ((*entries)[0].literal, low);
  EXPECT_EQ((*entries)[0].payload, "AAA");
  EXPECT_EQ((*entries)[1].literal, high);

  // The items meant for the provider must carry the same ids as the inventory, since the answers
  // are matched back through them.
  auto items = required_structured_restore_items(document);
  ASSERT_TRUE(items);
  EXPECT_THAT(*items, ElementsAre(Field(&RestoreItem::id, "0"), Field(&RestoreItem::id, "1")));
  EXPECT_EQ((*items)[1].payload, "zzz");
}

TEST_F(RestoreInventory, EveryOccurrenceGetsTheValueOfItsLiteral) {
  // The answers are given in reverse order, and their values show which literal each one belongs
  // to.
  auto done = restore_structured_with_results(document, {{"1", "HIGH"}, {"0", "low"}});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->data, Json::parse(R"({"a": "HIGH", "b": ["x low", "low!"], "c": "HIGH and low", "d": 12})"));
  std::vector<std::string> paths;
  for (const auto& r : done->restorations) paths.push_back(r.path);
  // There is one record for each occurrence, in document order, so "/c" appears twice for its two
  // literals.
  EXPECT_THAT(paths, ElementsAre("/a", "/b/0", "/b/1", "/c", "/c"));
  // The range is relative to the restored leaf, not the document: "HIGH" takes bytes 0 to 4, " and
  // " 4 to 9 and "low" 9 to 12.
  EXPECT_EQ(done->restorations[4].restoration.output_byte_range, (TextRange{9, 12}));
}

TEST_F(RestoreInventory, AnswersMustCoverTheInventoryExactly) {
  const std::vector<std::vector<RestoredValue>> BAD = {
      {{"0", "x"}},                          // "1" unanswered
      {{"0", "x"}, {"1", "y"}, {"2", "z"}},  // unknown id
      {{"0", "x"}, {"1", "y"}, {"0", "x"}},  // repeated id
      {{"", ""}},                            // what a malformed provider response becomes
  };
  // The answers are compared as a set with ids "0" and "1". Extra or repeated ids are refused just
  // like missing ones, even if every literal has a value.
  for (const auto& answers : BAD)
    EXPECT_THAT(restore_structured_with_results(document, answers), IsError(ErrorCode::invalid_token_material, std::nullopt));
}

TEST(StructuredRestore, MalformedLiteralsFailWithoutAPath) {
  const struct {
    Json document;
    ErrorCode code;
  } CASES[] = {
      {{{"a", "fine"}, {"b", {"QBTOKENv1(x"}}}, ErrorCode::invalid_token},
      {{{"a", "QBTOKENv2(3):a.b.c"}}, ErrorCode::unsupported_token_version},
  };
  // The first case fails on a length field that is not a number, the second on its version. The
  // error carries no path, so the caller does not learn which leaf held the literal.
  for (const auto& c : CASES) {
    auto items = required_structured_restore_items(c.document);
    ASSERT_THAT(items, IsError(c.code, std::nullopt));
    EXPECT_EQ(items.error().path, std::nullopt);
  }
}

}  // namespace
}  // namespace quilbay::structured
