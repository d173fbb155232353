// Structured transformation and restoration over the text engine, leaf by leaf.
#include "quilbay/structured/structured_transform.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "quilbay/structured/document.h"
#include "quilbay/structured/structured_scan.h"
#include "quilbay/tokens/token_literal.h"

namespace quilbay::structured {
namespace {

PrivacyError field_disappeared() { return internal_error("structured field disappeared"); }

// Writes `text` over the string at `path` of `copy`. The copy has the shape of the document the
// path was taken from, so a miss means the engine itself broke.
Status replace_leaf(Json& copy, std::string_view path, std::string text) {
  Json* target = resolve_pointer(copy, path);
  if (target == nullptr || !target->is_string()) return fail(field_disappeared());
  target->get_ref<Json::string_t&>() = std::move(text);
  return {};
}

// The token results of leaf `number`, ids stripped of its "<number>:" prefix. Structured ids of
// one leaf share the prefix, so they are one contiguous run of the ordered table.
TokenResults leaf_tokens(const TokenResults& all, std::size_t number) {
  const std::string prefix = std::to_string(number) + ":";
  TokenResults out;
  for (auto it = all.lower_bound(prefix); it != all.end() && it->first.starts_with(prefix); ++it)
    out.emplace_hint(out.end(), it->first.substr(prefix.size()), it->second);
  return out;
}

// Every selected leaf through apply_transformations, after the provider results were checked
// against the selection. The findings of `selected` are spent when `spend` (their strings move
// into the records).
Result<std::vector<TransformResult>> rewrite_leaves(std::span<SelectedLeaf> selected, bool spend,
                                                    const TransformationConfig& config,
                                                    std::optional<std::string_view> scope,
                                                    std::vector<ResolvedKeyBinding> key_bindings,
                                                    std::vector<TokenizeResult> tokenize_results) {
  const std::vector<KeySelector> selectors = leaf_selectors(selected, config);
  auto keys = validate_resolved_keys(selectors, std::move(key_bindings));
  if (!keys) return fail(std::move(keys.error()));
  auto items = leaf_token_items(selected, config, scope);
  if (!items) return fail(std::move(items.error()));
  auto tokens = validate_tokenize_results(*items, std::move(tokenize_results));
  if (!tokens) return fail(std::move(tokens.error()));

  std::vector<TransformResult> rewritten;
  rewritten.reserve(selected.size());
  const PseudonymLookup pseudonyms = pseudonym_lookup(*keys);
  for (std::size_t k = 0; k < selected.size(); ++k) {
    SelectedLeaf& leaf = selected[k];
    const TokenResults own_tokens = tokens->empty() ? TokenResults{} : leaf_tokens(*tokens, k);
    const ReplacementTables tables{pseudonyms, &own_tokens};
    auto result = spend ? apply_transformations(leaf.value, std::move(leaf.findings), config, tables)
                        : apply_transformations(leaf.value, leaf.findings, config, tables);
    if (!result) return fail(std::move(result.error()));
    rewritten.push_back(std::move(*result));
  }
  return rewritten;
}

// The rewritten leaves written into a copy of `document`, with their audit records.
Result<StructuredTransformResult> into_copy(const Json& document, std::span<const SelectedLeaf> selected,
                                           std::vector<TransformResult>&& rewritten) {
  // The document passed leaves() (inside the selection), so its depth is bounded and nlohmann's
  // recursive copy is safe here.
  StructuredTransformResult result{document, {}};
  // Reserved: every growth step would move all the records made so far again.
  std::size_t total = 0;
  for (const TransformResult& leaf : rewritten) total += leaf.transformations.size();
  result.transformations.reserve(total);
  for (std::size_t k = 0; k < selected.size(); ++k) {
    const std::string& path = selected[k].path;
    if (auto ok = replace_leaf(result.data, path, std::move(rewritten[k].text)); !ok) return fail(std::move(ok.error()));
    for (Transformation& t : rewritten[k].transformations) result.transformations.push_back({path, std::move(t)});
  }
  return result;
}

// The provider-free ending of a transformation: key_provider_required at the first key selector's
// path, else the rewrite (which reports token_provider_required).
Result<std::vector<TransformResult>> rewrite_selection(std::span<SelectedLeaf> selected,
                                                       const TransformationConfig& config) {
  const std::vector<KeySelector> selectors = leaf_selectors(selected, config);
  if (!selectors.empty())
    return fail(key_error(ErrorCode::key_provider_required, selectors.front().path,
                          default_message(ErrorCode::key_provider_required)));
  return rewrite_leaves(selected, true, config, std::nullopt, {}, {});
}

// The literals of one leaf, kept from the inventory pass for the substitution pass.
struct LeafTokens {
  std::size_t leaf;  // index into Inventory::leaves
  std::vector<ParsedToken> tokens;
};

struct Inventory {
  Leaves leaves;
  std::vector<LeafTokens> with_tokens;  // leaves holding at least one literal, in leaf order
  std::map<std::string, RestoreInventoryEntry, std::less<>> by_literal;  // ascending literal order
};

Result<Inventory> take_inventory(const Json& document) {
  auto all = leaves(document);
  if (!all) return fail(std::move(all.error()));
  Inventory inventory{std::move(*all), {}, {}};
  for (std::size_t index = 0; index < inventory.leaves.size(); ++index) {
    auto tokens = parse_tokens(inventory.leaves[index].value);
    if (!tokens) return fail(std::move(tokens.error()));
    if (tokens->empty()) continue;
    for (const ParsedToken& token : *tokens) {
      if (inventory.by_literal.contains(token.token)) continue;
      inventory.by_literal.emplace(
          token.token, RestoreInventoryEntry{{}, token.token, token.token_ref, token.resolved_version, token.payload});
    }
    inventory.with_tokens.push_back({index, std::move(*tokens)});
  }
  std::size_t next = 0;
  for (auto& [literal, entry] : inventory.by_literal) entry.id = std::to_string(next++);
  return inventory;
}

}  // namespace

Result<StructuredScanAndTransformConfig> parse_structured_scan_and_transform_config(const Json& doc) {
  if (!doc.is_object())
    return fail(config_error(ErrorReason::invalid_type, "", "scan-and-transform configuration must be an object"));
  if (auto ok = reject_unknown_fields(doc, {"scan", "transform"}, ""); !ok) return fail(std::move(ok.error()));
  StructuredScanAndTransformConfig config;
  if (const auto it = doc.find("scan"); it != doc.end()) {
    auto scan = parse_structured_scan_config(*it);
    if (!scan) return fail(prefixed(std::move(scan.error()), "/scan"));
    config.scan = std::move(*scan);
  }
  const auto it = doc.find("transform");
  if (it == doc.end()) return fail(missing_field("/transform", "transformation configuration is required"));
  auto transform = parse_transformation_config(*it);
  if (!transform) return fail(prefixed(std::move(transform.error()), "/transform"));
  config.transform = std::move(*transform);
  return config;
}

std::vector<KeySelector> leaf_selectors(std::span<const SelectedLeaf> selected, const TransformationConfig& config) {
  // Per leaf, then merged: a key's first finding in the document lies in the first leaf that
  // needs the key, so keeping the earliest leaf's selector keeps the first finding's path, as
  // key_selectors over all findings together would, without copying every finding.
  std::vector<KeySelector> merged;
  if (!config.uses(StrategyKind::Pseudonymize)) return merged;  // no leaf can need a key
  for (const SelectedLeaf& leaf : selected)
    for (KeySelector& selector : key_selectors(config, leaf.findings))
      if (std::ranges::none_of(merged, [&](const KeySelector& s) { return same_key(s, selector); }))
        merged.push_back(std::move(selector));
  std::ranges::stable_sort(merged, std::less<>());
  return merged;
}

Result<std::vector<KeySelector>> required_key_selectors(const Json& document,
                                                        std::span<const StructuredFinding> findings,
                                                        const TransformationConfig& config) {
  auto selected = selected_leaves(document, findings, config);
  if (!selected) return fail(std::move(selected.error()));
  return leaf_selectors(*selected, config);
}

Result<std::vector<TokenizeItem>> leaf_token_items(std::span<const SelectedLeaf> selected,
                                                   const TransformationConfig& config,
                                                   std::optional<std::string_view> scope) {
  std::vector<TokenizeItem> out;
  if (!config.uses(StrategyKind::Tokenize)) return out;  // no leaf can have an item
  for (std::size_t k = 0; k < selected.size(); ++k) {
    // The leaf's findings are already a selection, and selecting them again changes nothing.
    auto items = tokenization_items_for_selection(selected[k].value, selected[k].findings, config, scope);
    if (!items) return fail(std::move(items.error()));
    if (items->empty()) continue;
    const std::string prefix = std::to_string(k) + ":";
    for (TokenizeItem& item : *items) {
      item.id.insert(0, prefix);
      out.push_back(std::move(item));
    }
  }
  return out;
}

Result<StructuredTransformResult> rewrite_selected_leaves(const Json& document,
                                                  std::span<const SelectedLeaf> selected,
                                                  const TransformationConfig& config,
                                                  std::optional<std::string_view> scope,
                                                  std::vector<ResolvedKeyBinding> key_bindings,
                                                  std::vector<TokenizeResult> tokenize_results) {
  // Not spent: the caller keeps its selection. rewrite_leaves reads it only.
  const std::span<SelectedLeaf> readable(const_cast<SelectedLeaf*>(selected.data()), selected.size());
  auto rewritten = rewrite_leaves(readable, false, config, scope, std::move(key_bindings), std::move(tokenize_results));
  if (!rewritten) return fail(std::move(rewritten.error()));
  return into_copy(document, selected, std::move(*rewritten));
}

Result<StructuredTransformResult> transform_structured(const Json& document, std::span<const StructuredFinding> findings,
                                            const TransformationConfig& config) {
  auto selected = selected_leaves(document, findings, config);
  if (!selected) return fail(std::move(selected.error()));
  auto rewritten = rewrite_selection(*selected, config);
  if (!rewritten) return fail(std::move(rewritten.error()));
  return into_copy(document, *selected, std::move(*rewritten));
}

Result<StructuredTransformResult> scan_and_transform_structured(const Json& document,
                                                     const StructuredScanAndTransformConfig& config) {
  auto all = leaves(document);
  if (!all) return fail(std::move(all.error()));
  auto rewrites = scan_and_rewrite_leaves(*all, config);
  if (!rewrites) return fail(std::move(rewrites.error()));
  return into_copy(document, rewrites->selected, std::move(rewrites->rewritten));
}

Result<LeafRewrites> scan_and_rewrite_leaves(const Leaves& leaves, const StructuredScanAndTransformConfig& config) {
  LeafRewrites rewrites{scan_and_select(leaves, config), {}};
  auto rewritten = rewrite_selection(rewrites.selected, config.transform);
  if (!rewritten) return fail(prefixed(std::move(rewritten.error()), "/transform"));
  rewrites.rewritten = std::move(*rewritten);
  return rewrites;
}

Result<std::vector<SelectedLeaf>> scan_and_select(const Json& document,
                                                  const StructuredScanAndTransformConfig& config) {
  auto all = leaves(document);
  if (!all) return fail(std::move(all.error()));
  return scan_and_select(*all, config);
}

std::vector<SelectedLeaf> scan_and_select(const Leaves& leaves, const StructuredScanAndTransformConfig& config) {
  // selected_leaves over the scan's findings, less the work those findings make pointless: they
  // are valid by construction and already grouped by leaf in leaf order. A leaf whose findings
  // the selection drops entirely still counts, as it does there.
  std::vector<SelectedLeaf> selected;
  Candidates scratch;
  Candidates kept;
  std::vector<FieldMapping> mappings;
  for (std::size_t index = 0; index < leaves.size(); ++index) {
    const Leaf leaf = leaves[index];
    std::vector<Finding> found = scan_leaf(leaf, config.scan, scratch, kept, mappings);
    if (found.empty()) continue;
    selected.push_back(
        {std::string(leaf.path), leaf.value, select_scanned(std::move(found), config.transform), index});
  }
  return selected;
}

Result<std::vector<RestoreInventoryEntry>> restore_inventory(const Json& document) {
  auto inventory = take_inventory(document);
  if (!inventory) return fail(std::move(inventory.error()));
  std::vector<RestoreInventoryEntry> out;
  out.reserve(inventory->by_literal.size());
  for (auto& [literal, entry] : inventory->by_literal) out.push_back(std::move(entry));
  return out;
}

Result<std::vector<RestoreItem>> required_structured_restore_items(const Json& document) {
  auto entries = restore_inventory(document);
  if (!entries) return fail(std::move(entries.error()));
  std::vector<RestoreItem> items;
  items.reserve(entries->size());
  for (RestoreInventoryEntry& entry : *entries)
    items.push_back({std::move(entry.id), std::move(entry.token_ref), std::move(entry.resolved_version),
                     std::move(entry.payload)});
  return items;
}

Result<StructuredRestoreResult> restore_structured_with_results(const Json& document, std::vector<RestoredValue> results) {
  auto inventory = take_inventory(document);
  if (!inventory) return fail(std::move(inventory.error()));

  std::map<std::string, std::string, std::less<>> value_of;  // inventory id -> restored value
  for (const auto& [literal, entry] : inventory->by_literal) value_of.emplace(entry.id, std::string());
  std::set<std::string_view> answered;
  for (RestoredValue& result : results) {
    const auto slot = value_of.find(result.id);
    if (slot == value_of.end() || !answered.insert(slot->first).second) return fail(invalid_token_material());
    slot->second = std::move(result.value);
  }
  if (answered.size() != value_of.size()) return fail(invalid_token_material());

  // Depth is bounded: take_inventory ran leaves() on this document.
  StructuredRestoreResult result{document, {}};
  for (const LeafTokens& found : inventory->with_tokens) {
    const Leaf leaf = inventory->leaves[found.leaf];
    // The text restoration numbers the leaf's distinct literals by first appearance; answer it
    // in those local ids with the values given for the document-wide ids.
    std::vector<RestoredValue> local;
    std::set<std::string_view> seen;
    for (const ParsedToken& token : found.tokens) {
      if (!seen.insert(token.token).second) continue;
      const RestoreInventoryEntry& entry = inventory->by_literal.find(token.token)->second;
      local.push_back({std::to_string(local.size()), value_of.find(entry.id)->second});
    }
    auto restored = ::quilbay::restore_with_results(leaf.value, std::move(local));
    if (!restored) return fail(std::move(restored.error()));
    if (auto ok = replace_leaf(result.data, leaf.path, std::move(restored->text)); !ok)
      return fail(std::move(ok.error()));
    for (Restoration& r : restored->restorations) result.restorations.push_back({std::string(leaf.path), std::move(r)});
  }
  return result;
}

}  // namespace quilbay::structured
