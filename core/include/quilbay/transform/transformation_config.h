// TransformationConfig, the parsed transformation document: the default strategy, per-entity
// overrides, the entity restriction and the allowlists, with the strict parsers that build it.
// What allowlists mean, their limits and their compilation live in allowlist.h; the rewrite that
// uses the configuration lives in engine.h.
#ifndef QUILBAY_TRANSFORM_TRANSFORMATION_CONFIG_H_
#define QUILBAY_TRANSFORM_TRANSFORMATION_CONFIG_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quilbay/config/json_fields.h"
#include "quilbay/errors/privacy_error.h"
#include "quilbay/transform/allowlist.h"

namespace quilbay {

// Which end of a masked span stays readable.
enum class RevealDirection : std::uint8_t {
  First,  // "first": the leading code points stay
  Last,   // "last": the trailing code points stay
};

struct MaskReveal {
  RevealDirection direction = RevealDirection::First;
  std::uint64_t count = 0;  // code points left visible; may exceed any finding's length
  friend bool operator==(const MaskReveal&, const MaskReveal&) = default;
};

// field      default  meaning
// character  '*'      the mask character, one Unicode scalar value
// reveal     absent   how many code points stay visible, and at which end
struct MaskConfig {
  char32_t character = U'*';
  std::optional<MaskReveal> reveal;

  // Rejects a White_Space or control (Cc) character with invalid_value at "/character",
  // relative to the strategy object (the parser prefixes it).
  [[nodiscard]] static Result<MaskConfig> make(char32_t character, std::optional<MaskReveal> reveal);
  friend bool operator==(const MaskConfig&, const MaskConfig&) = default;
};

// field        default  meaning
// key_ref      -        reference passed to the key provider; not blank
// key_version  absent   requested key version; not blank when present
struct PseudonymizeConfig {
  std::string key_ref;
  std::optional<std::string> key_version;

  // Rejects a blank key_ref (empty_value at "/key_ref"), then a present but blank key_version
  // (empty_value at "/key_version"); paths are relative to the strategy object.
  [[nodiscard]] static Result<PseudonymizeConfig> make(std::string key_ref, std::optional<std::string> key_version);
  friend bool operator==(const PseudonymizeConfig&, const PseudonymizeConfig&) = default;
};

// field      default  meaning
// token_ref  -        vault or namespace passed to the token provider; not blank
struct TokenizeConfig {
  std::string token_ref;

  // Rejects a blank token_ref with empty_value at "/token_ref", relative to the strategy object.
  [[nodiscard]] static Result<TokenizeConfig> make(std::string token_ref);
  friend bool operator==(const TokenizeConfig&, const TokenizeConfig&) = default;
};

// The five strategies, in their internal order; the enumerator value is the variant index.
enum class StrategyKind : std::uint8_t {
  Redact,        // "redact": "[" + entity type + "]"
  Remove,        // "remove": the empty string
  Mask,          // "mask": one mask character per code point, some revealed
  Pseudonymize,  // "pseudonymize": keyed digest of the text; needs a key provider
  Tokenize,      // "tokenize": canonical token literal; needs a token provider and scope
};

// The JSON name of a strategy ("redact", "remove", "mask", "pseudonymize", "tokenize").
[[nodiscard]] std::string_view strategy_name(StrategyKind kind) noexcept;

// One strategy with its parameters. A Transformation record keeps a copy of the one applied.
struct TransformationStrategy {
  struct Redact {
    friend bool operator==(const Redact&, const Redact&) = default;
  };
  struct Remove {
    friend bool operator==(const Remove&, const Remove&) = default;
  };
  using Variant = std::variant<Redact, Remove, MaskConfig, PseudonymizeConfig, TokenizeConfig>;

  Variant config;

  [[nodiscard]] StrategyKind kind() const noexcept { return static_cast<StrategyKind>(config.index()); }
  [[nodiscard]] std::string_view name() const noexcept { return strategy_name(kind()); }
  // The parameters of the matching kind, or null.
  [[nodiscard]] const MaskConfig* mask() const noexcept { return std::get_if<MaskConfig>(&config); }
  [[nodiscard]] const PseudonymizeConfig* pseudonymize() const noexcept {
    return std::get_if<PseudonymizeConfig>(&config);
  }
  [[nodiscard]] const TokenizeConfig* tokenize() const noexcept { return std::get_if<TokenizeConfig>(&config); }
  friend bool operator==(const TransformationStrategy&, const TransformationStrategy&) = default;
};

// Maps keyed by entity type compare bytewise and accept string_view lookups.
template <typename T>
using EntityMap = std::map<std::string, T, std::less<>>;
using StringSet = std::set<std::string, std::less<>>;

// Immutable once built; shared read-only by every operation that uses it (the compiled allowlist
// groups are shared between copies).
//
// field                      default          meaning
// entities                   absent           only these entity types are transformed; absent = all
// default_strategy           Redact           strategy of every entity type without an override
// overrides                  empty            entity type -> strategy
// exact_allowlists           empty            entity type -> exact texts left alone
// regex_allowlists           empty            entity type -> rules, de-duplicated and sorted
// compiled_regex_allowlists  empty            entity type -> at most two groups, case-insensitive first
//
// Entity types are arbitrary non-blank strings compared byte for byte; they are not checked
// against the scanner's catalog.
struct TransformationConfig {
  std::optional<StringSet> entities;
  TransformationStrategy default_strategy;
  EntityMap<TransformationStrategy> overrides;
  EntityMap<StringSet> exact_allowlists;
  EntityMap<std::vector<RegexAllowRule>> regex_allowlists;
  EntityMap<std::vector<CompiledRegexGroup>> compiled_regex_allowlists;

  // Validates `names` (non-empty, none blank, no repeats) and sets `entities`. Errors carry paths
  // "/entities" and "/entities/<i>".
  [[nodiscard]] Result<TransformationConfig> with_entities(std::span<const std::string> names) const;
  // Adds the exact allowlist of `entity_type`. Errors carry paths under
  // "/allow/exact/<escaped entity type>". The rvalue forms reuse the configuration instead of
  // copying it, so a parser adding many entity types stays linear.
  [[nodiscard]] Result<TransformationConfig> with_exact_allowlist(const std::string& entity_type,
                                                                  std::span<const std::string> values) const&;
  [[nodiscard]] Result<TransformationConfig> with_exact_allowlist(const std::string& entity_type,
                                                                  std::span<const std::string> values) &&;
  // Adds the regex rules of `entity_type`; the global limits are checked over every entity type
  // stored so far, so the addition that crosses one fails. Errors carry "/allow/regex" or paths
  // under "/allow/regex/<escaped>".
  [[nodiscard]] Result<TransformationConfig> with_regex_allowlist(const std::string& entity_type,
                                                                  std::span<const RegexAllowRule> rules) const&;
  [[nodiscard]] Result<TransformationConfig> with_regex_allowlist(const std::string& entity_type,
                                                                  std::span<const RegexAllowRule> rules) &&;

  // The override of `entity_type` (exact byte match), else the default.
  [[nodiscard]] const TransformationStrategy& strategy_for(std::string_view entity_type) const;
  // True iff the default or any override has strategy `kind`: without it, no finding can need
  // that strategy's provider.
  [[nodiscard]] bool uses(StrategyKind kind) const;
  // True iff `entity_type` is transformed at all (no restriction, or listed in it).
  [[nodiscard]] bool selects(std::string_view entity_type) const;
  // True iff `text` is on an exact or regex allowlist of `entity_type`; other entity types'
  // allowlists are never consulted. Matching runs in time linear in `text`.
  [[nodiscard]] bool is_allowlisted(std::string_view entity_type, std::string_view text) const;
};

// Parses a whole transformation document. Errors have code invalid_configuration and paths
// relative to the document's root (""); embedding callers prefix them (e.g. "/transform").
[[nodiscard]] Result<TransformationConfig> parse_transformation_config(const Json& doc);

// Parses one strategy object located at `prefix` ("/default", "/overrides/<escaped>"), the base
// of every path it reports.
[[nodiscard]] Result<TransformationStrategy> parse_strategy_config(const Json& value, std::string_view prefix);

// The JSON Pointer of the reference member of the strategy that governs `entity_type`:
// "/default" or "/overrides/<escaped entity type>", then "/key_ref" for Pseudonymize or
// "/token_ref" for Tokenize. Nothing for strategies without a reference.
[[nodiscard]] std::optional<std::string> strategy_path_for(const TransformationConfig& config,
                                                           std::string_view entity_type);

}  // namespace quilbay

#endif  // QUILBAY_TRANSFORM_TRANSFORMATION_CONFIG_H_
