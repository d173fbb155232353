// The pure last step of a provider-backed transformation, for texts and for documents: rebuild
// the plan from the request's inputs, check the keys and token results that were fetched for it,
// and rewrite. Fetching them belongs to the privacy manager; this step never waits and never
// calls out.
#ifndef QUILBAY_MANAGER_PROVIDER_RESULTS_H_
#define QUILBAY_MANAGER_PROVIDER_RESULTS_H_

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quilbay/config/json_fields.h"
#include "quilbay/errors/privacy_error.h"
#include "quilbay/findings/finding.h"
#include "quilbay/structured/structured_scan.h"
#include "quilbay/structured/structured_transform.h"
#include "quilbay/tokens/tokenize.h"
#include "quilbay/transform/engine.h"
#include "quilbay/transform/keys.h"
#include "quilbay/transform/transformation_config.h"

namespace quilbay {

// select_findings on the input `findings` (not a selection of the caller's), key_selectors,
// validate_resolved_keys, the tokenization items for `scope`, validate_tokenize_results, then
// apply_transformations with both tables. The first failing step decides the error, unchanged.
// Consumes the bindings and results; every key is wiped before this returns, on every path.
[[nodiscard]] Result<TransformResult> transform_with_provider_results(std::string_view text,
                                                                      std::span<const Finding> findings,
                                                                      const TransformationConfig& config,
                                                                      std::optional<std::string_view> scope,
                                                                      std::vector<ResolvedKeyBinding> key_bindings,
                                                                      std::vector<TokenizeResult> tokenize_results);

// Everything after select_findings, for a caller that planned against `selected` (which must come
// from select_findings, or select_scanned, on this text and configuration). Spends `selected`.
[[nodiscard]] Result<TransformResult> rewrite_selection(std::string_view text, std::vector<Finding> selected,
                                                        const TransformationConfig& config,
                                                        std::optional<std::string_view> scope,
                                                        std::vector<ResolvedKeyBinding> key_bindings,
                                                        std::vector<TokenizeResult> tokenize_results);

// The same for a document: selected_leaves, then structured::rewrite_selected_leaves (leaf
// selectors and keys, leaf token items and results, every selected leaf into a copy).
[[nodiscard]] Result<structured::StructuredTransformResult> transform_structured_with_provider_results(
    const Json& document, std::span<const structured::StructuredFinding> findings, const TransformationConfig& config,
    std::optional<std::string_view> scope, std::vector<ResolvedKeyBinding> key_bindings,
    std::vector<TokenizeResult> tokenize_results);

}  // namespace quilbay

#endif  // QUILBAY_MANAGER_PROVIDER_RESULTS_H_
