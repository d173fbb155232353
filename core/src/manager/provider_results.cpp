// The pure final step of a provider-backed transformation.
#include "quilbay/manager/provider_results.h"

#include "quilbay/transform/plan.h"

namespace quilbay {

// Turns findings plus answers already obtained from the providers into the final text or document,
// without calling a provider itself. The two entry points that take findings first work out the
// selection again, then pass it with the answers to a rewrite step. For text, that step derives
// the expected keys and token items from the selection, checks the answers against them and
// applies the replacements. The first failure is returned and nothing is rewritten.
Result<TransformResult> transform_with_provider_results(std::string_view text, std::span<const Finding> findings,
                                                        const TransformationConfig& config,
                                                        std::optional<std::string_view> scope,
                                                        std::vector<ResolvedKeyBinding> key_bindings,
                                                        std::vector<TokenizeResult> tokenize_results) {
  // The plan is recomputed rather than trusted, so results fetched for some other plan are refused.
  auto selected = select_findings(text, findings, config);
  if (!selected) return fail(selected.error());
  return rewrite_selection(text, std::move(*selected), config, scope, std::move(key_bindings),
                           std::move(tokenize_results));
}

Result<TransformResult> rewrite_selection(std::string_view text, std::vector<Finding> selected,
                                          const TransformationConfig& config, std::optional<std::string_view> scope,
                                          std::vector<ResolvedKeyBinding> key_bindings,
                                          std::vector<TokenizeResult> tokenize_results) {
  // Keys are checked before token items are even planned, so a request with both a bad key and a
  // bad token result reports the key error.
  const std::vector<KeySelector> selectors = key_selectors(config, selected);
  auto keys = validate_resolved_keys(selectors, std::move(key_bindings));
  if (!keys) return fail(keys.error());
  // Reusing the selection gives the same items as required_tokenization_items on the inputs.
  auto items = tokenization_items_for_selection(text, selected, config, scope);
  if (!items) return fail(items.error());
  auto tokens = validate_tokenize_results(*items, std::move(tokenize_results));
  if (!tokens) return fail(tokens.error());
  // The selection is moved only here, because the selectors and the items above are both computed
  // from it. The token table is passed by address, so tokens must stay alive until this call
  // returns.
  return apply_transformations(text, std::move(selected), config,
                               ReplacementTables{pseudonym_lookup(*keys), &*tokens});
}

// The document counterpart: selected leaves take the place of selected findings, and checking the
// answers is left to the structured rewrite.
Result<structured::StructuredTransformResult> transform_structured_with_provider_results(
    const Json& document, std::span<const structured::StructuredFinding> findings, const TransformationConfig& config,
    std::optional<std::string_view> scope, std::vector<ResolvedKeyBinding> key_bindings,
    std::vector<TokenizeResult> tokenize_results) {
  auto selected = structured::selected_leaves(document, findings, config);
  if (!selected) return fail(std::move(selected.error()));
  return structured::rewrite_selected_leaves(document, *selected, config, scope, std::move(key_bindings),
                                             std::move(tokenize_results));
}

}  // namespace quilbay
