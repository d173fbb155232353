// Restoration items and the substitution of provider answers.
#include "quilbay/tokens/restore.h"

#include <charconv>
#include <optional>
#include <unordered_map>

#include "quilbay/tokens/token_literal.h"
#include "internal/unicode.h"
#include "tokens/utf8.h"

namespace quilbay {
namespace {

// The literals of a text and, for each occurrence, the item (distinct literal) it belongs to.
struct Occurrences {
  std::vector<ParsedToken> tokens;
  std::vector<std::size_t> item_of;  // parallel to `tokens`
  std::vector<std::size_t> first;    // per item: the index of its first occurrence
};

Result<Occurrences> find_occurrences(std::string_view text) {
  auto tokens = parse_tokens(text);
  if (!tokens) return fail(tokens.error());
  Occurrences found{std::move(*tokens), {}, {}};
  found.item_of.reserve(found.tokens.size());
  std::unordered_map<std::string_view, std::size_t> item_by_literal;
  for (std::size_t i = 0; i < found.tokens.size(); ++i) {
    const auto [slot, inserted] = item_by_literal.try_emplace(found.tokens[i].token, found.first.size());
    if (inserted) found.first.push_back(i);
    found.item_of.push_back(slot->second);
  }
  return found;
}

// The item an answer id names: canonical decimal below `count`. Ids are exactly "0".."count-1",
// so this is membership in the id set without building it.
std::optional<std::size_t> item_index(std::string_view id, std::size_t count) noexcept {
  if (id.empty() || (id.size() > 1 && id[0] == '0')) return std::nullopt;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
  if (ec != std::errc() || end != id.data() + id.size() || value >= count) return std::nullopt;
  return value;
}

}  // namespace

Result<std::vector<RestoreItem>> required_restore_items(std::string_view text) {
  auto found = find_occurrences(text);
  if (!found) return fail(found.error());
  std::vector<RestoreItem> items;
  items.reserve(found->first.size());
  for (std::size_t item = 0; item < found->first.size(); ++item) {
    ParsedToken& token = found->tokens[found->first[item]];
    items.push_back(RestoreItem{std::to_string(item), std::move(token.token_ref), std::move(token.resolved_version),
                                std::move(token.payload)});
  }
  return items;
}

Result<RestoreResult> restore_with_results(std::string_view text, std::vector<RestoredValue> answers) {
  auto found = find_occurrences(text);
  if (!found) return fail(found.error());
  const std::size_t item_count = found->first.size();

  std::vector<std::optional<std::string>> values(item_count);
  for (RestoredValue& answer : answers) {
    const auto item = item_index(answer.id, item_count);
    if (!item || values[*item]) return fail(invalid_token_material());
    values[*item] = std::move(answer.value);
  }
  // Every answer landed on a distinct item, so equal counts mean every item was answered.
  if (answers.size() != item_count) return fail(invalid_token_material());

  // Size the output exactly, so it is written once without growing.
  std::size_t output_size = text.size();
  for (std::size_t i = 0; i < found->tokens.size(); ++i)
    output_size = output_size - found->tokens[i].token.size() + values[found->item_of[i]]->size();

  RestoreResult result;
  result.text.reserve(output_size);
  result.restorations.reserve(found->tokens.size());
  std::size_t cursor = 0;
  std::uint64_t source_codepoints = 0;
  std::uint64_t output_codepoints = 0;
  for (std::size_t i = 0; i < found->tokens.size(); ++i) {
    ParsedToken& token = found->tokens[i];
    const std::string_view before = text.substr(cursor, token.start - cursor);
    const std::string& value = *values[found->item_of[i]];
    result.text += before;
    const std::uint64_t before_codepoints = internal::count_codepoints(before);
    source_codepoints += before_codepoints;
    output_codepoints += before_codepoints;

    Restoration record;
    record.source_byte_range = {token.start, token.end};
    // A literal is ASCII: its code points are its bytes.
    record.source_codepoint_range = {source_codepoints, source_codepoints + (token.end - token.start)};
    record.output_byte_range.start = result.text.size();
    record.output_codepoint_range.start = output_codepoints;
    result.text += value;
    output_codepoints += internal::count_codepoints(value);
    record.output_byte_range.end = result.text.size();
    record.output_codepoint_range.end = output_codepoints;
    record.token_ref = std::move(token.token_ref);
    record.resolved_token_version = std::move(token.resolved_version);
    result.restorations.push_back(std::move(record));

    source_codepoints += token.end - token.start;
    cursor = token.end;
  }
  result.text += text.substr(cursor);
  return result;
}

}  // namespace quilbay
