// Tokenization items and the validation of token provider results.
#include "quilbay/tokens/tokenize.h"

#include <unordered_map>

#include "quilbay/config/json_fields.h"
#include "quilbay/tokens/token_literal.h"
#include "quilbay/transform/plan.h"
#include "tokens/utf8.h"

namespace quilbay {
namespace {

// Prepares the values to send to a token provider and turns its answers into literals. Findings
// are narrowed to a selection, then to items whose ids come from positions in that selection.
// Validation later matches answers to the same items by id, so callers must keep the items until
// the answers arrive.
bool overlaps(const TextRange& range, const ParsedToken& token) noexcept {
  // Ends are exclusive, so touching ranges pass: a finding at 5..10 and a literal at 10..20 give
  // 10 < 10, which is false.
  return range.start < token.end && token.start < range.end;
}

}  // namespace

Result<std::vector<TokenizeItem>> required_tokenization_items(std::string_view text, std::span<const Finding> findings,
                                                              const TransformationConfig& config,
                                                              std::optional<std::string_view> scope) {
  auto selected = select_findings(text, findings, config);
  if (!selected) return fail(selected.error());
  return tokenization_items_for_selection(text, *selected, config, scope);
}

Result<std::vector<TokenizeItem>> tokenization_items_for_selection(std::string_view text,
                                                                   std::span<const Finding> selected,
                                                                   const TransformationConfig& config,
                                                                   std::optional<std::string_view> scope) {
  const auto selections = tokenization_selections(config, selected);
  // Returning before the scope check lets a selection with nothing to tokenize succeed without a
  // scope.
  if (selections.empty()) return std::vector<TokenizeItem>{};
  if (!scope)
    return fail(key_error(ErrorCode::token_provider_required, selections.front().path,
                          default_message(ErrorCode::token_provider_required)));

  // Tokenizing a literal again would nest one literal inside another's payload.
  const std::vector<ParsedToken> existing = scan_existing_tokens(text);
  std::vector<TokenizeItem> items;
  items.reserve(selections.size());
  auto next_literal = existing.begin();
  for (const TokenizationSelection& selection : selections) {
    const Finding& finding = selected[selection.position];
    // Both lists ascend and neither overlaps itself, so one forward walk finds every overlap.
    while (next_literal != existing.end() && next_literal->end <= finding.byte_range.start) ++next_literal;
    // The literal is tested but not consumed, since it may reach a later finding. With literals at
    // 0..20 and 50..70, a finding at 30..40 skips the first and leaves the second for the next
    // finding.
    if (next_literal != existing.end() && overlaps(finding.byte_range, *next_literal))
      return fail(key_error(ErrorCode::invalid_token, selection.path, "tokenization cannot select an existing canonical token"));
    const TokenizeConfig* strategy = config.strategy_for(finding.entity_type).tokenize();
    if (strategy == nullptr) return fail(internal_error("tokenization selection changed unexpectedly"));
    // The id is the position in `selected`, not in `items`: selections at positions 0 and 2 yield
    // "0" and "2".
    items.push_back(TokenizeItem{std::to_string(selection.position), finding.matched_text, strategy->token_ref});
  }
  return items;
}

Result<TokenResults> validate_tokenize_results(std::span<const TokenizeItem> items,
                                               std::vector<TokenizeResult> results) {
  // Hashed: batches run to tens of thousands of items, and ordered lookups of decimal ids spend
  // their time comparing strings.
  std::unordered_map<std::string_view, const TokenizeItem*> by_id;
  by_id.reserve(items.size());
  // The map borrows both the id text and the item, so `items` must stay alive and unchanged
  // throughout the call.
  for (const TokenizeItem& item : items) by_id.emplace(item.id, &item);
  TokenResults table;
  for (TokenizeResult& result : results) {
    const auto found = by_id.find(result.id);
    if (found == by_id.end() || result.payload.empty()) return fail(invalid_token_material());
    // A version that is not UTF-8 would make a literal that restoration cannot read back.
    if (!internal::is_valid_utf8(result.resolved_version) || is_blank(result.resolved_version))
      return fail(invalid_token_material());
    // The reference comes from the requested item, not the answer. The literal must be built
    // before the next statement moves the version away.
    std::string literal = build_token_literal(found->second->token_ref, result.resolved_version, result.payload);
    const auto [slot, inserted] =
        table.try_emplace(std::move(result.id), TokenResult{std::move(literal), std::move(result.resolved_version)});
    if (!inserted) return fail(invalid_token_material());
  }
  // Table keys are distinct known ids, so equal sizes prove full coverage; two answers for three
  // items fail here.
  if (table.size() != by_id.size()) return fail(invalid_token_material());
  return table;
}

}  // namespace quilbay
