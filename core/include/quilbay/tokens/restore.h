// Restoration: the literals of a text that a token provider must resolve, the answers it gives,
// and the substitution that writes the restored text with one audit record per literal. The
// provider call between the two steps belongs to the privacy manager.
//
// Restored values appear only in the output text, never in errors or records.
#ifndef QUILBAY_TOKENS_RESTORE_H_
#define QUILBAY_TOKENS_RESTORE_H_

#include <string>
#include <string_view>
#include <vector>

#include "quilbay/errors/privacy_error.h"
#include "quilbay/findings/finding.h"

namespace quilbay {

// One distinct literal to restore.
struct RestoreItem {
  std::string id;                // "0" for the first distinct literal of the text, "1" for the next, ...
  std::string token_ref;         // decoded component 1
  std::string resolved_version;  // decoded component 2
  std::string payload;           // decoded component 3
  friend bool operator==(const RestoreItem&, const RestoreItem&) = default;
};

// One provider answer.
struct RestoredValue {
  std::string id;     // the id of the item it answers
  std::string value;  // what the literal stood for; may be empty
  friend bool operator==(const RestoredValue&, const RestoredValue&) = default;
};

// Audit record of one replaced literal occurrence.
struct Restoration {
  std::string token_ref;
  std::string resolved_token_version;
  TextRange source_byte_range;
  TextRange source_codepoint_range;
  TextRange output_byte_range;
  TextRange output_codepoint_range;
  friend bool operator==(const Restoration&, const Restoration&) = default;
};

struct RestoreResult {
  std::string text;
  std::vector<Restoration> restorations;  // one per literal occurrence, in text order
  friend bool operator==(const RestoreResult&, const RestoreResult&) = default;
};

// One item per distinct literal (by its exact text), in order of first appearance. Fails with
// the error of parse_tokens (invalid_token or unsupported_token_version, no path).
[[nodiscard]] Result<std::vector<RestoreItem>> required_restore_items(std::string_view text);

// Re-derives the items of `text`, checks `answers` against them (consuming them) and writes the
// restored text once, front to back. Each answer must name an item and not repeat an id, and
// every item must be answered; otherwise invalid_token_material with no path.
[[nodiscard]] Result<RestoreResult> restore_with_results(std::string_view text, std::vector<RestoredValue> answers);

}  // namespace quilbay

#endif  // QUILBAY_TOKENS_RESTORE_H_
