// Structured transformation and restoration: each selected leaf is rewritten by the text engine
// on its own, and the rewritten strings go back into a copy of the document at their pointers.
// What is particular to documents lives here: planning all leaves together (one key resolution
// per distinct key, one token batch per document), structured token ids ("<leaf>:<item>"), the
// restore inventory of a document, and the audit records that carry leaf paths. Provider calls
// belong to the privacy manager; everything here is pure and synchronous.
#ifndef QUILBAY_STRUCTURED_STRUCTURED_TRANSFORM_H_
#define QUILBAY_STRUCTURED_STRUCTURED_TRANSFORM_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quilbay/config/json_fields.h"
#include "quilbay/errors/privacy_error.h"
#include "quilbay/structured/field_mapping.h"
#include "quilbay/structured/structured_scan.h"
#include "quilbay/tokens/restore.h"
#include "quilbay/tokens/tokenize.h"
#include "quilbay/transform/engine.h"
#include "quilbay/transform/keys.h"
#include "quilbay/transform/plan.h"
#include "quilbay/transform/transformation_config.h"

namespace quilbay::structured {

// One transformation of one leaf; its ranges refer to the leaf's string before and after.
struct StructuredTransformation {
  std::string path;
  Transformation transformation;
  friend bool operator==(const StructuredTransformation&, const StructuredTransformation&) = default;
};

struct StructuredTransformResult {
  Json data;  // the transformed copy of the document
  std::vector<StructuredTransformation> transformations;  // leaf by leaf in leaf order
};

struct StructuredRestoration {
  std::string path;
  Restoration restoration;
  friend bool operator==(const StructuredRestoration&, const StructuredRestoration&) = default;
};

struct StructuredRestoreResult {
  Json data;  // the restored copy of the document
  std::vector<StructuredRestoration> restorations;  // leaf by leaf in leaf order
};

// field      default                  meaning
// scan       StructuredScanConfig{}   how the document is scanned
// transform  -                        how the findings are transformed
struct StructuredScanAndTransformConfig {
  StructuredScanConfig scan;
  TransformationConfig transform;
};

// One distinct canonical token literal of a document.
struct RestoreInventoryEntry {
  std::string id;       // "0", "1", ... in ascending bytewise order of the literals
  std::string literal;  // the literal exactly as written
  std::string token_ref;
  std::string resolved_version;
  std::string payload;
  friend bool operator==(const RestoreInventoryEntry&, const RestoreInventoryEntry&) = default;
};

// Parses {"scan": ..., "transform": ...}. "scan" is read first, so a document with errors in
// both reports the scan error; sub-document errors carry the prefixes "/scan" and "/transform".
// A missing "transform" is missing_field at "/transform".
[[nodiscard]] Result<StructuredScanAndTransformConfig> parse_structured_scan_and_transform_config(const Json& doc);

// Provider-free: selected_leaves, then key_provider_required at the first key selector's path if
// any selected finding is pseudonymized, then rewrite_selected_leaves with no scope, keys or
// tokens (so tokenization fails with token_provider_required).
[[nodiscard]] Result<StructuredTransformResult> transform_structured(const Json& document,
                                                          std::span<const StructuredFinding> findings,
                                                          const TransformationConfig& config);

// Provider-free: scan with config.scan (its document error unchanged), then `transform` with the
// findings and config.transform; errors of that step get the prefix "/transform" when they have
// a path.
[[nodiscard]] Result<StructuredTransformResult> scan_and_transform_structured(const Json& document,
                                                                   const StructuredScanAndTransformConfig& config);

// The structured scan with config.scan (its document error unchanged), each leaf's findings put
// through the text engine's selection with config.transform: what selected_leaves would give for
// the scan's findings, without validating findings that are valid by construction. The leaves
// borrow their values from `document`.
[[nodiscard]] Result<std::vector<SelectedLeaf>> scan_and_select(const Json& document,
                                                                const StructuredScanAndTransformConfig& config);
// The same over leaves already listed (the document was accepted); borrows from what they borrow.
[[nodiscard]] std::vector<SelectedLeaf> scan_and_select(const Leaves& leaves,
                                                        const StructuredScanAndTransformConfig& config);

// What scan_and_transform_structured writes into its copy of the document: selected[k] became
// rewritten[k] (its text and audit records). For a caller that owns the document in another form.
struct LeafRewrites {
  std::vector<SelectedLeaf> selected;  // their findings are spent
  std::vector<TransformResult> rewritten;
};

// scan_and_transform_structured over leaves already listed, without the copy: the same errors.
[[nodiscard]] Result<LeafRewrites> scan_and_rewrite_leaves(const Leaves& leaves,
                                                           const StructuredScanAndTransformConfig& config);

// key_selectors over the findings of all selected leaves together, leaf by leaf.
[[nodiscard]] std::vector<KeySelector> leaf_selectors(std::span<const SelectedLeaf> selected,
                                                      const TransformationConfig& config);
// selected_leaves, then leaf_selectors.
[[nodiscard]] Result<std::vector<KeySelector>> required_key_selectors(const Json& document,
                                                                      std::span<const StructuredFinding> findings,
                                                                      const TransformationConfig& config);

// The tokenization items of every selected leaf, concatenated in leaf order, each id prefixed
// with the leaf's number k and ":" (leaves are numbered in `selected`, whether or not anything
// of theirs is tokenized). A leaf's error ends the call unchanged (token_provider_required
// without a scope, invalid_token over an existing literal).
[[nodiscard]] Result<std::vector<TokenizeItem>> leaf_token_items(std::span<const SelectedLeaf> selected,
                                                                 const TransformationConfig& config,
                                                                 std::optional<std::string_view> scope);

// Everything after the selection, for a caller that planned against `selected` (which must come
// from selected_leaves on this document and configuration): leaf_selectors and
// validate_resolved_keys, leaf_token_items and validate_tokenize_results, then every selected leaf
// through apply_transformations (errors unchanged, without a leaf path) into a copy of the
// document. Consumes the bindings and results; keys are wiped on every path.
[[nodiscard]] Result<StructuredTransformResult> rewrite_selected_leaves(const Json& document,
                                                                        std::span<const SelectedLeaf> selected,
                                                                        const TransformationConfig& config,
                                                                        std::optional<std::string_view> scope,
                                                                        std::vector<ResolvedKeyBinding> key_bindings,
                                                                        std::vector<TokenizeResult> tokenize_results);

// Every distinct literal of the document's leaves, in id order. Fails with the document error,
// or with parse_tokens' error (invalid_token / unsupported_token_version, no path).
[[nodiscard]] Result<std::vector<RestoreInventoryEntry>> restore_inventory(const Json& document);
// One RestoreItem per inventory entry, in the same order.
[[nodiscard]] Result<std::vector<RestoreItem>> required_structured_restore_items(const Json& document);
// Checks `results` against the inventory (each id known and answered once, every id answered;
// else invalid_token_material with no path) and restores every leaf into a copy of the document.
[[nodiscard]] Result<StructuredRestoreResult> restore_structured_with_results(const Json& document,
                                                                   std::vector<RestoredValue> results);

}  // namespace quilbay::structured

#endif  // QUILBAY_STRUCTURED_STRUCTURED_TRANSFORM_H_
