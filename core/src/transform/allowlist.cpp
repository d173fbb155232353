// Allowlist storage on a configuration, the limit checks and compilation of regex allowlists, and
// the whole-text match a finding's text is tested with.
#include "quilbay/transform/allowlist.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <string>

#include "quilbay/config/json_fields.h"
#include "quilbay/transform/transformation_config.h"

namespace quilbay {

namespace internal {
struct RegexSet {
  explicit RegexSet(const RE2::Options& options) : set(options, RE2::ANCHOR_BOTH) {}
  RE2::Set set;
};
}  // namespace internal

namespace {

std::string regex_path(std::string_view entity_type) { return "/allow/regex/" + json_pointer_segment(entity_type); }

std::string pattern_path(std::string_view entity_type, std::size_t j) {
  return regex_path(entity_type) + "/" + std::to_string(j) + "/pattern";
}

RE2::Options group_options(bool case_sensitive) {
  RE2::Options options;
  options.set_case_sensitive(case_sensitive);
  // RE2 has one memory budget per compiled set, shared by the program and the lazy automaton's
  // cache; the two 1 MiB limits together make that budget. The compiler refuses programs that
  // would leave the automaton without room, which is when limit_exceeded is reported.
  options.set_max_mem(static_cast<std::int64_t>(MAX_REGEX_PROGRAM_BYTES + MAX_REGEX_AUTOMATON_BYTES));
  // The engine writes no diagnostics of its own.
  options.set_log_errors(false);
  return options;
}

// Why a pattern was refused on its own: counted repetitions beyond the engine's bound are a size
// limit like an oversized program; everything else is a malformed or unsupported expression.
ErrorReason rejection_reason(const std::string& pattern, const RE2::Options& options) {
  const RE2 probe(pattern, options);
  switch (probe.error_code()) {
    case RE2::ErrorRepeatSize:
    case RE2::ErrorPatternTooLarge:
      return ErrorReason::limit_exceeded;
    default:
      return ErrorReason::invalid_regex;
  }
}

PrivacyError group_error(ErrorReason reason, std::string_view entity_type) {
  return config_error(reason, regex_path(entity_type), "regex allowlist contains an invalid or over-limit pattern");
}

// One set per case-sensitivity group. The set anchors every pattern at both ends of the text
// itself, so the pattern is parsed exactly as written: text such as "a)|(b", which would only
// parse once spliced between textual anchors (and then match far more than the whole text), is
// refused here instead.
Result<CompiledRegexGroup> compile_group(std::string_view entity_type, bool case_sensitive,
                                         const std::vector<const RegexAllowRule*>& rules) {
  const RE2::Options options = group_options(case_sensitive);
  auto compiled = std::make_shared<internal::RegexSet>(options);
  for (const RegexAllowRule* rule : rules) {
    if (compiled->set.Add(rule->pattern, nullptr) < 0)
      return fail(group_error(rejection_reason(rule->pattern, options), entity_type));
  }
  if (!compiled->set.Compile()) return fail(group_error(ErrorReason::limit_exceeded, entity_type));
  return CompiledRegexGroup(case_sensitive, std::move(compiled));
}

Status check_regex_limits(const RegexAllowlists& rules) {
  std::size_t count = 0;
  for (const auto& [entity_type, list] : rules) count += list.size();
  if (count > MAX_REGEX_RULES)
    return fail(config_error(ErrorReason::limit_exceeded, "/allow/regex",
                             "regex allowlists exceed the maximum of 100 deduplicated rules"));

  std::size_t total = 0;
  for (const auto& [entity_type, list] : rules) {
    for (std::size_t j = 0; j < list.size(); ++j) {
      const std::size_t length = list[j].pattern.size();
      if (length == 0)
        return fail(config_error(ErrorReason::empty_value, pattern_path(entity_type, j), "regex pattern must not be empty"));
      if (length > MAX_REGEX_PATTERN_BYTES)
        return fail(config_error(ErrorReason::limit_exceeded, pattern_path(entity_type, j),
                                 "regex pattern exceeds the 1 KiB source limit"));
      total += length;
    }
  }
  if (total > MAX_REGEX_TOTAL_BYTES)
    return fail(config_error(ErrorReason::limit_exceeded, "/allow/regex",
                             "regex allowlists exceed the 10 KiB aggregate source limit"));
  return {};
}

// The groups of one entity type, case-insensitive first; rules keep their stored order.
Result<std::vector<CompiledRegexGroup>> compile_entity(std::string_view entity_type,
                                                       const std::vector<RegexAllowRule>& list) {
  std::vector<CompiledRegexGroup> groups;
  for (const bool case_sensitive : {false, true}) {
    std::vector<const RegexAllowRule*> group;
    for (const RegexAllowRule& rule : list)
      if (rule.case_sensitive == case_sensitive) group.push_back(&rule);
    if (group.empty()) continue;
    auto built = compile_group(entity_type, case_sensitive, group);
    if (!built) return fail(std::move(built.error()));
    groups.push_back(std::move(*built));
  }
  return groups;
}

}  // namespace

bool CompiledRegexGroup::matches(std::string_view text) const {
  RE2::Set::ErrorInfo info{};
  // A failed match can only be the automaton running out of memory, which the compiler's check of
  // the budget rules out in practice; should it happen, the text counts as not allowlisted, so the
  // finding is still transformed rather than left in the clear.
  return set_->set.Match(re2::StringPiece(text.data(), text.size()), nullptr, &info);
}

Result<CompiledRegexAllowlists> compile_regex_allowlists(const RegexAllowlists& rules) {
  if (auto ok = check_regex_limits(rules); !ok) return fail(std::move(ok.error()));
  CompiledRegexAllowlists compiled;
  for (const auto& [entity_type, list] : rules) {
    auto groups = compile_entity(entity_type, list);
    if (!groups) return fail(std::move(groups.error()));
    compiled.emplace(entity_type, std::move(*groups));
  }
  return compiled;
}

Result<TransformationConfig> TransformationConfig::with_exact_allowlist(const std::string& entity_type,
                                                                        std::span<const std::string> values) const& {
  return TransformationConfig(*this).with_exact_allowlist(entity_type, values);
}

Result<TransformationConfig> TransformationConfig::with_exact_allowlist(const std::string& entity_type,
                                                                        std::span<const std::string> values) && {
  const std::string p = "/allow/exact/" + json_pointer_segment(entity_type);
  if (is_blank(entity_type))
    return fail(config_error(ErrorReason::empty_value, p, "entity type must not be empty or whitespace-only"));
  if (values.empty())
    return fail(config_error(ErrorReason::empty_value, p, "exact allowlist must contain at least one value"));
  StringSet allowed;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Only the empty string is refused: a value of spaces matches a finding of exactly those spaces.
    if (values[i].empty())
      return fail(config_error(ErrorReason::empty_value, p + "/" + std::to_string(i),
                               "exact allowlist values must not be empty"));
    allowed.insert(values[i]);
  }
  exact_allowlists.insert_or_assign(entity_type, std::move(allowed));
  return std::move(*this);
}

Result<TransformationConfig> TransformationConfig::with_regex_allowlist(const std::string& entity_type,
                                                                        std::span<const RegexAllowRule> rules) const& {
  return TransformationConfig(*this).with_regex_allowlist(entity_type, rules);
}

Result<TransformationConfig> TransformationConfig::with_regex_allowlist(const std::string& entity_type,
                                                                        std::span<const RegexAllowRule> rules) && {
  const std::string p = regex_path(entity_type);
  if (is_blank(entity_type))
    return fail(config_error(ErrorReason::empty_value, p, "entity type must not be empty or whitespace-only"));
  if (rules.empty())
    return fail(config_error(ErrorReason::empty_value, p, "regex allowlist must contain at least one rule"));
  std::vector<RegexAllowRule> stored(rules.begin(), rules.end());
  std::ranges::sort(stored);
  const auto repeats = std::ranges::unique(stored);
  stored.erase(repeats.begin(), repeats.end());

  // Groups compiled for earlier entity types are kept: compiling them again would give the same
  // answer. Only the limits need every entity type, and this one's rules, together.
  const auto& entry = regex_allowlists.insert_or_assign(entity_type, std::move(stored)).first->second;
  if (auto ok = check_regex_limits(regex_allowlists); !ok) return fail(std::move(ok.error()));
  auto groups = compile_entity(entity_type, entry);
  if (!groups) return fail(std::move(groups.error()));
  compiled_regex_allowlists.insert_or_assign(entity_type, std::move(*groups));
  return std::move(*this);
}

bool TransformationConfig::is_allowlisted(std::string_view entity_type, std::string_view text) const {
  if (const auto exact = exact_allowlists.find(entity_type); exact != exact_allowlists.end())
    if (exact->second.contains(text)) return true;
  if (const auto groups = compiled_regex_allowlists.find(entity_type); groups != compiled_regex_allowlists.end())
    return std::ranges::any_of(groups->second, [&](const CompiledRegexGroup& group) { return group.matches(text); });
  return false;
}

}  // namespace quilbay
