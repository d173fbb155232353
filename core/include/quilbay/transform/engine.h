// The text engine: select_findings (validate, filter, de-duplicate, resolve overlaps) and
// apply_transformations (one pass that rewrites the selected spans), plus `transform`, which
// runs both without any provider. Replacements that need outside material (pseudonyms, token
// literals) arrive as lookup tables prepared by the caller; the engine never fetches anything.
#ifndef QUILBAY_TRANSFORM_ENGINE_H_
#define QUILBAY_TRANSFORM_ENGINE_H_

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quilbay/errors/privacy_error.h"
#include "quilbay/findings/finding.h"
#include "quilbay/transform/record_fields.h"
#include "quilbay/transform/transformation_config.h"

namespace quilbay {

// Audit record of one replaced span. Never holds the replaced text. Fields are in the order
// callers compare them.
struct Transformation {
  std::string entity_type;
  TextRange source_byte_range;
  TextRange source_codepoint_range;
  std::optional<float> confidence;
  DetectorName detector_name;
  std::optional<std::string> detector_version;
  SharedStrategy strategy;  // a copy of the strategy applied
  std::string replacement;
  TextRange output_byte_range;  // empty for remove
  TextRange output_codepoint_range;
  OptionalString key_ref;                 // pseudonymize only
  OptionalString resolved_key_version;    // pseudonymize only
  OptionalString token_ref;               // tokenize only
  OptionalString resolved_token_version;  // tokenize only
  friend bool operator==(const Transformation&, const Transformation&) = default;
};

struct TransformResult {
  std::string text;
  std::vector<Transformation> transformations;  // one per selected finding, in position order
  friend bool operator==(const TransformResult&, const TransformResult&) = default;
};

// What a pseudonymized span becomes: the pseudonym and the key version the provider resolved.
struct PseudonymReplacement {
  std::string pseudonym;
  std::string resolved_key_version;
};

// Computes the pseudonym of `text` under the key resolved for the strategy's (key_ref,
// key_version), or answers nothing when no key was resolved for it. Supplied by the key
// subsystem, which keeps the key material; the engine sees only the result.
using PseudonymLookup =
    std::function<std::optional<PseudonymReplacement>(const PseudonymizeConfig& strategy, std::string_view text)>;

// One validated token answer: the canonical literal and the version the provider resolved.
struct TokenResult {
  std::string literal;
  std::string resolved_version;
};

// Token results table: item id ("0", "1", ... = position in the selection) -> result.
using TokenResults = std::map<std::string, TokenResult, std::less<>>;

// The outside material of one rewrite. Empty members mean "nothing resolved".
struct ReplacementTables {
  PseudonymLookup pseudonyms;
  const TokenResults* tokens = nullptr;  // borrowed
};

// Validates every finding against `text` (one shared TextIndex; invalid_finding with the input
// index, path "/findings/<i>/<field>"), drops findings outside `entities` or allowlisted, merges
// duplicates (same entity type and byte range) by overlap_preference, sorts by position and keeps
// a finding iff no more preferred kept finding overlaps it. The result is sorted by byte start,
// byte end, entity type, and holds copies.
[[nodiscard]] Result<std::vector<Finding>> select_findings(std::string_view text, std::span<const Finding> findings,
                                                           const TransformationConfig& config);

// select_findings for the findings the scanner produced from the text they refer to (in any
// order): the same selection without validation, which such findings pass by construction. The
// kept findings move out of `findings`.
[[nodiscard]] std::vector<Finding> select_scanned(std::vector<Finding> findings, const TransformationConfig& config);

// Rewrites `text` in one pass. REQUIRES: `selected` comes from select_findings on the same text
// and configuration. Fails with key_provider_required / token_provider_required at
// strategy_path_for of the entity type when a pseudonym or token is missing from `tables`.
[[nodiscard]] Result<TransformResult> apply_transformations(std::string_view text, std::span<const Finding> selected,
                                                            const TransformationConfig& config,
                                                            const ReplacementTables& tables = {});
// The same, spending `selected`: its strings move into the records instead of being copied.
[[nodiscard]] Result<TransformResult> apply_transformations(std::string_view text, std::vector<Finding>&& selected,
                                                            const TransformationConfig& config,
                                                            const ReplacementTables& tables);

// Provider-free transformation: select_findings, then key_provider_required at the first key
// selector's path if any selected finding is pseudonymized, then token_provider_required at the
// first tokenized finding's strategy path, then apply_transformations with empty tables.
[[nodiscard]] Result<TransformResult> transform(std::string_view text, std::span<const Finding> findings,
                                                const TransformationConfig& config);

// `transform` for the findings the scanner produced from this very `text` (scan_with_config's
// output, in any order): the same result and errors, without validation, which such findings
// pass by construction. The findings are consumed; their strings move into the records.
[[nodiscard]] Result<TransformResult> transform_scanned(std::string_view text, std::vector<Finding> findings,
                                                        const TransformationConfig& config);

}  // namespace quilbay

#endif  // QUILBAY_TRANSFORM_ENGINE_H_
