// The strict parsers of the transformation document and of one strategy object, the strategy
// constructors, and the lookups the engine makes per finding. Allowlist storage and compilation
// are in allowlist.cpp.
#include "quilbay/transform/transformation_config.h"

#include <array>
#include <string>
#include <vector>

#include "internal/unicode.h"

namespace quilbay {
namespace {

// Turns a JSON transformation document into a TransformationConfig and answers which strategy
// applies to an entity type. Parsing goes top down: the default strategy first, then entities,
// overrides and allowlists, and the first error ends it. The shape of the JSON is checked in the
// parsers, while content rules such as non-blank references sit in the make and with_ functions,
// so configurations built through those without JSON meet the same rules. Lookups try the
// overrides first and fall back to the default.
constexpr std::array<std::string_view, 5> STRATEGY_NAMES = {"redact", "remove", "mask", "pseudonymize", "tokenize"};

std::string join(std::string_view prefix, std::string_view segment) {
  std::string path(prefix);
  path += segment;
  return path;
}

std::string indexed(std::string_view prefix, std::size_t i) { return join(prefix, "/" + std::to_string(i)); }

// Covers 0x00 to 0x1F, then 0x7F to 0x9F. U+0085 is refused here, while U+00A0 lies just outside
// the range and is left to the whitespace test in MaskConfig::make.
bool is_control(char32_t cp) noexcept { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// A JSON integer in 0..2^64-1; floats are refused even when integral (2.0).
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Reached only for integers held as signed. The sign is tested before the cast because -1 would
  // otherwise become 2^64-1.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

Result<TransformationStrategy> parse_mask(const Json& value, std::string_view prefix) {
  // Stands when the document gives no character. It still goes through MaskConfig::make below like
  // a configured one.
  char32_t character = U'*';
  const std::string character_path = join(prefix, "/character");
  if (auto it = value.find("character"); it != value.end()) {
    auto text = require_string(*it, character_path, "mask character must be a string");
    if (!text) return fail(std::move(text.error()));
    // Empty text has no byte at offset 0 to decode, so it gets a placeholder and is refused by the
    // next test.
    const auto decoded = text->empty() ? internal::Decoded{0, 0} : internal::decode_utf8(*text, 0);
    // The first code point must use up the whole string. A two-byte "é" decodes with length 2 and
    // passes; "ab" decodes with length 1 against size 2 and fails, as does a letter followed by a
    // combining accent.
    if (text->empty() || decoded.length != text->size())
      return fail(config_error(ErrorReason::invalid_value, character_path,
                               "mask character must contain exactly one code point"));
    character = decoded.codepoint;
  }

  std::optional<MaskReveal> reveal;
  if (auto it = value.find("reveal"); it != value.end()) {
    const std::string v = join(prefix, "/reveal");
    const Json& doc = *it;
    if (!doc.is_object()) return fail(config_error(ErrorReason::invalid_type, v, "mask reveal must be an object"));
    if (auto ok = reject_unknown_fields(doc, {"direction", "count"}, v); !ok) return fail(std::move(ok.error()));
    const auto direction = doc.find("direction");
    if (direction == doc.end()) return fail(missing_field(join(v, "/direction"), "mask reveal requires direction"));
    if (!direction->is_string())
      return fail(config_error(ErrorReason::invalid_type, join(v, "/direction"), "mask reveal direction must be a string"));
    // Count is checked before the value of direction is looked at, so {"direction": "up"} reports
    // the missing count, and the bad direction shows only once count is valid.
    const auto count_it = doc.find("count");
    if (count_it == doc.end()) return fail(missing_field(join(v, "/count"), "mask reveal requires count"));
    const auto count = non_negative_integer(*count_it);
    // A count of the wrong JSON type, such as "3", ends here too and is reported as invalid_value,
    // not invalid_type.
    if (!count)
      return fail(config_error(ErrorReason::invalid_value, join(v, "/count"),
                               "mask reveal count must be a non-negative integer"));
    const auto& name = direction->get_ref<const std::string&>();
    if (name != "first" && name != "last")
      return fail(config_error(ErrorReason::invalid_value, join(v, "/direction"),
                               "mask reveal direction must be first or last"));
    reveal = MaskReveal{name == "first" ? RevealDirection::First : RevealDirection::Last, *count};
  }

  // MaskConfig::make knows nothing of the surrounding document and reports /character. The prefix
  // turns that into a full path such as /default/character.
  auto mask = MaskConfig::make(character, reveal);
  if (!mask) return fail(prefixed(std::move(mask.error()), prefix));
  return TransformationStrategy{std::move(*mask)};
}

Result<TransformationStrategy> parse_pseudonymize(const Json& value, std::string_view prefix) {
  const std::string ref_path = join(prefix, "/key_ref");
  const auto ref = value.find("key_ref");
  if (ref == value.end()) return fail(missing_field(ref_path, "pseudonymization requires key_ref"));
  auto key_ref = require_string(*ref, ref_path, "key_ref must be a string");
  if (!key_ref) return fail(std::move(key_ref.error()));
  // An absent key_version stays nullopt, which is distinct from a blank one: the first is
  // accepted, the second is refused by PseudonymizeConfig::make.
  std::optional<std::string> key_version;
  if (auto it = value.find("key_version"); it != value.end()) {
    auto version = require_string(*it, join(prefix, "/key_version"), "key_version must be a string");
    if (!version) return fail(std::move(version.error()));
    key_version = std::move(*version);
  }
  auto config = PseudonymizeConfig::make(std::move(*key_ref), std::move(key_version));
  if (!config) return fail(prefixed(std::move(config.error()), prefix));
  return TransformationStrategy{std::move(*config)};
}

// Only presence and type are decided here. A blank token_ref passes this far and is refused by
// TokenizeConfig::make, whose relative path then gets the prefix.
Result<TransformationStrategy> parse_tokenize(const Json& value, std::string_view prefix) {
  const std::string ref_path = join(prefix, "/token_ref");
  const auto ref = value.find("token_ref");
  if (ref == value.end()) return fail(missing_field(ref_path, "tokenization requires token_ref"));
  auto token_ref = require_string(*ref, ref_path, "token_ref must be a string");
  if (!token_ref) return fail(std::move(token_ref.error()));
  auto config = TokenizeConfig::make(std::move(*token_ref));
  if (!config) return fail(prefixed(std::move(config.error()), prefix));
  return TransformationStrategy{std::move(*config)};
}

// Elements of a JSON array that must all be strings, type-checked before any content check.
Result<std::vector<std::string>> string_elements(const Json& array, std::string_view prefix, std::string_view message) {
  std::vector<std::string> out;
  out.reserve(array.size());
  // Stops at the first element that is not a string. Because the whole array is read before the
  // caller looks at contents, ["", 5] given as entities reports the type error at /entities/1, not
  // the blank name at /entities/0.
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (!array[i].is_string()) return fail(config_error(ErrorReason::invalid_type, indexed(prefix, i), message));
    out.push_back(array[i].get<std::string>());
  }
  return out;
}

// The configuration is passed in by value and threaded through one with_exact_allowlist call per
// key. On an error the partly extended configuration is dropped, so the caller receives either
// every list or none.
Result<TransformationConfig> parse_exact_allowlists(TransformationConfig config, const Json& exact) {
  if (!exact.is_object())
    return fail(config_error(ErrorReason::invalid_type, "/allow/exact", "exact allowlists must be an object"));
  for (const auto& [key, value] : exact.items()) {
    // The encoded key is used for the error path only. The raw key is what the configuration
    // stores the list under.
    const std::string p = "/allow/exact/" + json_pointer_segment(key);
    if (!value.is_array())
      return fail(config_error(ErrorReason::invalid_type, p, "exact allowlist must be an array"));
    auto values = string_elements(value, p, "exact allowlist value must be a string");
    if (!values) return fail(std::move(values.error()));
    auto next = std::move(config).with_exact_allowlist(key, *values);
    if (!next) return next;
    config = std::move(*next);
  }
  return config;
}

// Checks the JSON form of the rules only; the pattern text is carried on unread. The caller has
// confirmed that value is an array, which the indexing below relies on.
Result<std::vector<RegexAllowRule>> parse_regex_rules(const Json& value, const std::string& p) {
  std::vector<RegexAllowRule> rules;
  rules.reserve(value.size());
  for (std::size_t j = 0; j < value.size(); ++j) {
    const std::string r = indexed(p, j);
    const Json& rule = value[j];
    if (!rule.is_object()) return fail(config_error(ErrorReason::invalid_type, r, "regex rule must be an object"));
    if (auto ok = reject_unknown_fields(rule, {"pattern", "case_sensitive"}, r); !ok) return fail(std::move(ok.error()));
    const auto pattern = rule.find("pattern");
    if (pattern == rule.end()) return fail(missing_field(join(r, "/pattern"), "regex rule requires pattern"));
    auto text = require_string(*pattern, join(r, "/pattern"), "regex pattern must be a string");
    if (!text) return fail(std::move(text.error()));
    // Matching is case-sensitive unless the rule says otherwise. An explicit null is not the same
    // as leaving the field out: it fails the boolean test.
    bool case_sensitive = true;
    if (auto it = rule.find("case_sensitive"); it != rule.end()) {
      if (!it->is_boolean())
        return fail(config_error(ErrorReason::invalid_type, join(r, "/case_sensitive"),
                                 "case_sensitive must be a boolean"));
      case_sensitive = it->get<bool>();
    }
    rules.push_back(RegexAllowRule{std::move(*text), case_sensitive});
  }
  return rules;
}

Result<TransformationConfig> parse_regex_allowlists(TransformationConfig config, const Json& regex) {
  if (!regex.is_object())
    return fail(config_error(ErrorReason::invalid_type, "/allow/regex", "regex allowlists must be an object"));
  for (const auto& [key, value] : regex.items()) {
    const std::string p = "/allow/regex/" + json_pointer_segment(key);
    if (!value.is_array())
      return fail(config_error(ErrorReason::invalid_type, p, "regex allowlist must be an array"));
    auto rules = parse_regex_rules(value, p);
    if (!rules) return fail(std::move(rules.error()));
    // All rules of a key are parsed before any is added, so a malformed third rule is reported
    // ahead of whatever with_regex_allowlist would say about the first.
    auto next = std::move(config).with_regex_allowlist(key, *rules);
    if (!next) return next;
    config = std::move(*next);
  }
  return config;
}

}  // namespace

// The enumerator's value is the index, so STRATEGY_NAMES must list the names in the order of
// StrategyKind and hold one for each enumerator. parse_strategy_config compares against its own
// literals, so a renamed strategy has to change in both places.
std::string_view strategy_name(StrategyKind kind) noexcept { return STRATEGY_NAMES[static_cast<std::size_t>(kind)]; }

// The reveal is stored as given: its count has no upper bound here, since the length of the text
// to be masked is not known yet.
Result<MaskConfig> MaskConfig::make(char32_t character, std::optional<MaskReveal> reveal) {
  if (internal::is_unicode_space(character) || is_control(character))
    return fail(config_error(ErrorReason::invalid_value, "/character",
                             "mask character must not be whitespace or a control character"));
  return MaskConfig{character, reveal};
}

// When both fields are blank, key_ref is the one reported. The version is tested only if present,
// so nullopt passes.
Result<PseudonymizeConfig> PseudonymizeConfig::make(std::string key_ref, std::optional<std::string> key_version) {
  if (is_blank(key_ref))
    return fail(config_error(ErrorReason::empty_value, "/key_ref", "key_ref must not be empty or whitespace-only"));
  if (key_version && is_blank(*key_version))
    return fail(config_error(ErrorReason::empty_value, "/key_version",
                             "key_version must not be empty or whitespace-only"));
  return PseudonymizeConfig{std::move(key_ref), std::move(key_version)};
}

Result<TokenizeConfig> TokenizeConfig::make(std::string token_ref) {
  if (is_blank(token_ref))
    return fail(config_error(ErrorReason::empty_value, "/token_ref", "token_ref must not be empty or whitespace-only"));
  return TokenizeConfig{std::move(token_ref)};
}

// The prefix is where the object sits in the document, and errors leave here with it already
// applied. Callers inside the same document therefore pass them on unchanged; prefixing again
// would double the path.
Result<TransformationStrategy> parse_strategy_config(const Json& value, std::string_view prefix) {
  if (!value.is_object())
    return fail(config_error(ErrorReason::invalid_type, std::string(prefix), "strategy configuration must be an object"));
  const std::string strategy_path = join(prefix, "/strategy");
  const auto it = value.find("strategy");
  if (it == value.end()) return fail(missing_field(strategy_path, "strategy configuration requires strategy"));
  if (!it->is_string()) return fail(config_error(ErrorReason::invalid_type, strategy_path, "strategy must be a string"));
  const auto& name = it->get_ref<const std::string&>();

  // The allowed keys depend on the strategy, so "strategy" is read before unknown keys are checked.
  if (name == "redact" || name == "remove") {
    // These two strategies take no parameters, so {"strategy": "redact", "character": "#"} is
    // refused instead of having the extra field ignored.
    if (auto ok = reject_unknown_fields(value, {"strategy"}, prefix); !ok) return fail(std::move(ok.error()));
    if (name == "redact") return TransformationStrategy{TransformationStrategy::Redact{}};
    return TransformationStrategy{TransformationStrategy::Remove{}};
  }
  if (name == "mask") {
    if (auto ok = reject_unknown_fields(value, {"strategy", "character", "reveal"}, prefix); !ok)
      return fail(std::move(ok.error()));
    return parse_mask(value, prefix);
  }
  if (name == "pseudonymize") {
    if (auto ok = reject_unknown_fields(value, {"strategy", "key_ref", "key_version"}, prefix); !ok)
      return fail(std::move(ok.error()));
    return parse_pseudonymize(value, prefix);
  }
  if (name == "tokenize") {
    if (auto ok = reject_unknown_fields(value, {"strategy", "token_ref"}, prefix); !ok)
      return fail(std::move(ok.error()));
    return parse_tokenize(value, prefix);
  }
  return fail(config_error(ErrorReason::invalid_value, strategy_path,
                           "strategy must be redact, mask, remove, pseudonymize, or tokenize"));
}

// Returns a changed copy and leaves this object as it was, also on failure. The new selection
// replaces an earlier one and is not merged with it.
Result<TransformationConfig> TransformationConfig::with_entities(std::span<const std::string> names) const {
  if (names.empty())
    return fail(config_error(ErrorReason::empty_value, "/entities", "entities must contain at least one entity type"));
  StringSet selection;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (is_blank(names[i]))
      return fail(config_error(ErrorReason::empty_value, indexed("/entities", i),
                               "entity type must not be empty or whitespace-only"));
    // The set's insert reports whether the name was new, so the path names the repeat and not the
    // first use: ["A", "B", "A"] fails at /entities/2.
    if (!selection.insert(names[i]).second)
      return fail(config_error(ErrorReason::duplicate_value, indexed("/entities", i),
                               "entity selection contains a duplicate entity type"));
  }
  TransformationConfig next = *this;
  next.entities = std::move(selection);
  return next;
}

Result<TransformationConfig> parse_transformation_config(const Json& doc) {
  if (!doc.is_object())
    return fail(config_error(ErrorReason::invalid_type, "", "transformation configuration must be an object"));
  if (auto ok = reject_unknown_fields(doc, {"default", "entities", "overrides", "allow"}, ""); !ok)
    return fail(std::move(ok.error()));

  const auto default_it = doc.find("default");
  if (default_it == doc.end()) return fail(missing_field("/default", "transformation configuration requires default"));
  auto default_strategy = parse_strategy_config(*default_it, "/default");
  if (!default_strategy) return fail(std::move(default_strategy.error()));
  TransformationConfig config;
  config.default_strategy = std::move(*default_strategy);

  // Leaving entities out means no restriction, see selects. An empty array does not mean "select
  // nothing": with_entities refuses it.
  if (auto it = doc.find("entities"); it != doc.end()) {
    if (!it->is_array()) return fail(config_error(ErrorReason::invalid_type, "/entities", "entities must be an array"));
    auto names = string_elements(*it, "/entities", "entity type must be a string");
    if (!names) return fail(std::move(names.error()));
    auto next = config.with_entities(*names);
    if (!next) return next;
    config = std::move(*next);
  }

  if (auto it = doc.find("overrides"); it != doc.end()) {
    if (!it->is_object())
      return fail(config_error(ErrorReason::invalid_type, "/overrides", "strategy overrides must be an object"));
    for (const auto& [key, value] : it->items()) {
      const std::string prefix = "/overrides/" + json_pointer_segment(key);
      auto strategy = parse_strategy_config(value, prefix);
      if (!strategy) return fail(std::move(strategy.error()));
      // The key is tested after its strategy, so an override with a blank key and a malformed
      // strategy reports the strategy.
      if (is_blank(key))
        return fail(config_error(ErrorReason::empty_value, prefix, "entity type must not be empty or whitespace-only"));
      config.overrides.emplace(key, std::move(*strategy));
    }
  }

  if (auto it = doc.find("allow"); it != doc.end()) {
    const Json& allow = *it;
    if (!allow.is_object()) return fail(config_error(ErrorReason::invalid_type, "/allow", "allow must be an object"));
    if (auto ok = reject_unknown_fields(allow, {"exact", "regex"}, "/allow"); !ok) return fail(std::move(ok.error()));
    if (auto exact = allow.find("exact"); exact != allow.end()) {
      // The configuration is moved into the helper and is usable again only after the assignment
      // below. The error return in between must not read it.
      auto next = parse_exact_allowlists(std::move(config), *exact);
      if (!next) return next;
      config = std::move(*next);
    }
    if (auto regex = allow.find("regex"); regex != allow.end()) {
      auto next = parse_regex_allowlists(std::move(config), *regex);
      if (!next) return next;
      config = std::move(*next);
    }
  }
  return config;
}

// The reference points into this configuration, so it must not outlive it or a change to the
// strategy it refers to.
const TransformationStrategy& TransformationConfig::strategy_for(std::string_view entity_type) const {
  const auto it = overrides.find(entity_type);
  return it == overrides.end() ? default_strategy : it->second;
}

// The default counts even when overrides cover every type that occurs, so true means the strategy
// may be needed and false means it cannot be. The planning functions use false to skip the walk
// over the findings.
bool TransformationConfig::uses(StrategyKind kind) const {
  return default_strategy.kind() == kind ||
         std::ranges::any_of(overrides, [kind](const auto& entry) { return entry.second.kind() == kind; });
}

// An unset selection lets every type through; a set one requires an exact match.
bool TransformationConfig::selects(std::string_view entity_type) const {
  return !entities || entities->contains(entity_type);
}

std::optional<std::string> strategy_path_for(const TransformationConfig& config, std::string_view entity_type) {
  // Repeats the lookup of strategy_for because the path depends on where the strategy came from,
  // not just on which one it is. Both must keep the same fallback: key_selectors dereferences this
  // result unchecked after strategy_for has given it a pseudonymize strategy.
  const auto it = config.overrides.find(entity_type);
  const TransformationStrategy& strategy = it == config.overrides.end() ? config.default_strategy : it->second;
  std::string_view member;
  switch (strategy.kind()) {
    case StrategyKind::Pseudonymize:
      member = "/key_ref";
      break;
    case StrategyKind::Tokenize:
      member = "/token_ref";
      break;
    default:
      // Redact, remove and mask refer to no key or token, so there is no path to name.
      return std::nullopt;
  }
  // A tokenize override for EMAIL gives /overrides/EMAIL/token_ref; without an override, a
  // tokenize default gives /default/token_ref for every such type.
  std::string path = it == config.overrides.end() ? std::string("/default") : "/overrides/" + json_pointer_segment(entity_type);
  path += member;
  return path;
}

}  // namespace quilbay
