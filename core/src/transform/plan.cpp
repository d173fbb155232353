// Which keys and which tokens a selection needs, derived from the strategies alone.
#include "quilbay/transform/plan.h"

#include <set>

namespace quilbay {

std::vector<KeySelector> key_selectors(const TransformationConfig& config, std::span<const Finding> selected) {
  // The first finding that needs a key names its path; later ones with the same key add nothing.
  std::set<KeySelector> selectors;
  if (!config.uses(StrategyKind::Pseudonymize)) return {};
  for (const Finding& f : selected) {
    const PseudonymizeConfig* params = config.strategy_for(f.entity_type).pseudonymize();
    if (!params) continue;
    KeySelector selector{params->key_ref, params->key_version, {}};
    if (selectors.contains(selector)) continue;
    selector.path = *strategy_path_for(config, f.entity_type);
    selectors.insert(std::move(selector));
  }
  return {selectors.begin(), selectors.end()};
}

std::vector<TokenizationSelection> tokenization_selections(const TransformationConfig& config,
                                                           std::span<const Finding> selected) {
  std::vector<TokenizationSelection> selections;
  if (!config.uses(StrategyKind::Tokenize)) return selections;
  for (std::size_t position = 0; position < selected.size(); ++position) {
    const std::string& entity_type = selected[position].entity_type;
    if (config.strategy_for(entity_type).kind() != StrategyKind::Tokenize) continue;
    if (auto path = strategy_path_for(config, entity_type)) selections.push_back({position, std::move(*path)});
  }
  return selections;
}

}  // namespace quilbay
