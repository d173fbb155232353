// Planning over a selection: which keys it needs (key selectors) and which findings it tokenizes
// (tokenization selections). Both are pure functions of the configuration and the selected
// findings; fetching keys and tokens, validating answers and the pseudonym itself live elsewhere.
#ifndef QUILBAY_TRANSFORM_PLAN_H_
#define QUILBAY_TRANSFORM_PLAN_H_

#include <compare>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quilbay/findings/finding.h"
#include "quilbay/transform/transformation_config.h"

namespace quilbay {

// One key a request needs. Identity and order are (key_ref, key_version): key_ref bytewise, an
// absent version before any present one, then versions bytewise. `path` takes no part in them.
struct KeySelector {
  std::string key_ref;
  std::optional<std::string> key_version;
  std::string path;  // strategy_path_for of the first finding that needed the key

  [[nodiscard]] friend bool operator<(const KeySelector& a, const KeySelector& b) noexcept {
    if (a.key_ref != b.key_ref) return a.key_ref < b.key_ref;
    return a.key_version < b.key_version;  // nullopt sorts first
  }
  [[nodiscard]] friend bool same_key(const KeySelector& a, const KeySelector& b) noexcept {
    return a.key_ref == b.key_ref && a.key_version == b.key_version;
  }
};

// The distinct selectors of the pseudonymized findings of `selected`, in selector order.
[[nodiscard]] std::vector<KeySelector> key_selectors(const TransformationConfig& config,
                                                     std::span<const Finding> selected);

// A selected finding whose strategy is Tokenize: its position in the selection and the strategy
// path used by errors about it.
struct TokenizationSelection {
  std::size_t position;
  std::string path;
};

// The tokenized findings of `selected`, in position order.
[[nodiscard]] std::vector<TokenizationSelection> tokenization_selections(const TransformationConfig& config,
                                                                         std::span<const Finding> selected);

}  // namespace quilbay

#endif  // QUILBAY_TRANSFORM_PLAN_H_
