// Allowlist records: regex rules as the caller wrote them, their compiled multi-pattern groups,
// and the limits that bound what a configuration may cost. Adding allowlists to a configuration
// is TransformationConfig::with_exact_allowlist / with_regex_allowlist (transformation_config.h).
#ifndef QUILBAY_TRANSFORM_ALLOWLIST_H_
#define QUILBAY_TRANSFORM_ALLOWLIST_H_

#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quilbay/errors/privacy_error.h"

namespace quilbay {

// All limits count de-duplicated rules and UTF-8 bytes.
inline constexpr std::size_t MAX_REGEX_RULES = 100;                 // all entity types together
inline constexpr std::size_t MAX_REGEX_PATTERN_BYTES = 1024;        // each pattern
inline constexpr std::size_t MAX_REGEX_TOTAL_BYTES = 10240;         // all patterns together
inline constexpr std::size_t MAX_REGEX_PROGRAM_BYTES = 1 << 20;     // compiled program, each group
inline constexpr std::size_t MAX_REGEX_AUTOMATON_BYTES = 1 << 20;   // lazy automaton cache, each group

// Ordered by pattern (bytewise), then case_sensitive (false first).
struct RegexAllowRule {
  std::string pattern;        // as written by the caller
  bool case_sensitive = true;
  friend auto operator<=>(const RegexAllowRule&, const RegexAllowRule&) = default;
};

namespace internal {
struct RegexSet;  // the compiled matcher; defined where the regex engine is used
}

// All rules of one entity type that share case sensitivity, compiled into one set matcher in
// which every pattern must match the whole text. Immutable; copies share the matcher, and
// matching is safe from any number of threads at once.
class CompiledRegexGroup {
 public:
  CompiledRegexGroup(bool case_sensitive, std::shared_ptr<const internal::RegexSet> set) noexcept
      : case_sensitive_(case_sensitive), set_(std::move(set)) {}

  [[nodiscard]] bool case_sensitive() const noexcept { return case_sensitive_; }
  // True iff some pattern of the group matches all of `text`. Linear in `text`.
  [[nodiscard]] bool matches(std::string_view text) const;

 private:
  bool case_sensitive_;
  std::shared_ptr<const internal::RegexSet> set_;
};

using RegexAllowlists = std::map<std::string, std::vector<RegexAllowRule>, std::less<>>;
using CompiledRegexAllowlists = std::map<std::string, std::vector<CompiledRegexGroup>, std::less<>>;

// Checks the limits over all entity types (rule count, each pattern's length, total length) and
// compiles each entity type's rules into its groups, case-insensitive first.
// Errors (invalid_configuration): limit_exceeded at "/allow/regex" for the count or the total;
// empty_value / limit_exceeded at "/allow/regex/<escaped>/<j>/pattern" for one pattern, j being
// the position in the stored (sorted) list; invalid_regex or limit_exceeded at
// "/allow/regex/<escaped>" when a group fails to compile. A pattern must be a valid expression on
// its own: text such as "a)|(b" that only parses once wrapped in the anchors is invalid_regex.
[[nodiscard]] Result<CompiledRegexAllowlists> compile_regex_allowlists(const RegexAllowlists& rules);

}  // namespace quilbay

#endif  // QUILBAY_TRANSFORM_ALLOWLIST_H_
