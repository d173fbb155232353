// Tokenization as the core sees it: the items sent to a token provider, the results it answers
// with, which findings need items, and the validation that turns results into the token results
// table of the engine (engine.h). Which selected findings are tokenized at all
// (tokenization_selections) lives in plan.h; the provider interface in providers.h.
//
// Payloads and literals never reach an error: every validation failure is the fixed
// invalid_token_material error with no path.
#ifndef QUILBAY_TOKENS_TOKENIZE_H_
#define QUILBAY_TOKENS_TOKENIZE_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quilbay/errors/privacy_error.h"
#include "quilbay/findings/finding.h"
#include "quilbay/transform/engine.h"
#include "quilbay/transform/transformation_config.h"

namespace quilbay {

// One value to tokenize.
struct TokenizeItem {
  std::string id;           // the finding's position in the selection, in decimal ("0", "1", ...)
  std::string exact_value;  // the finding's matched_text
  std::string token_ref;    // token_ref of the strategy governing the finding
  friend bool operator==(const TokenizeItem&, const TokenizeItem&) = default;
};

// One provider answer.
struct TokenizeResult {
  std::string id;                // the id of the item it answers
  std::string payload;           // opaque bytes; must be non-empty
  std::string resolved_version;  // the version the provider used; must not be blank
  friend bool operator==(const TokenizeResult&, const TokenizeResult&) = default;
};

// The items of `findings` under `config`: select_findings (its error unchanged), then one item
// per tokenized finding of the selection, in position order; equal values are not merged. Fails
// with token_provider_required at the first tokenized finding's strategy path when `scope` is
// absent, and with invalid_token ("tokenization cannot select an existing canonical token") at a
// finding's strategy path when it overlaps an existing version-1 literal of the text. Empty, and
// needing no scope, when nothing is tokenized.
[[nodiscard]] Result<std::vector<TokenizeItem>> required_tokenization_items(std::string_view text,
                                                                            std::span<const Finding> findings,
                                                                            const TransformationConfig& config,
                                                                            std::optional<std::string_view> scope);

// The same for a selection that select_findings already produced on this text and configuration.
[[nodiscard]] Result<std::vector<TokenizeItem>> tokenization_items_for_selection(
    std::string_view text, std::span<const Finding> selected, const TransformationConfig& config,
    std::optional<std::string_view> scope);

// Turns provider results into the token results table, consuming them. Ids are opaque strings.
// Each result, in the order received, must answer an item, carry a non-empty payload and a
// non-blank version (stored untrimmed, in the literal too) and not repeat an id; afterwards every
// item must be answered. Any failure is invalid_token_material with no path.
[[nodiscard]] Result<TokenResults> validate_tokenize_results(std::span<const TokenizeItem> items,
                                                             std::vector<TokenizeResult> results);

}  // namespace quilbay

#endif  // QUILBAY_TOKENS_TOKENIZE_H_
