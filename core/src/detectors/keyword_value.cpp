// Shared pieces of the keyword-anchored detectors; see keyword_value.h.
#include "detectors/keyword_value.h"

#include "detectors/text_rules.h"

namespace quilbay::detectors::internal {

// Keywords match in ASCII case only. RE2's (?i) folds by Unicode rules (U+017F is "s", U+212A
// is "k"), so each letter becomes its own two-case class instead.
std::string keyword_value_pattern(std::string_view keyword, int digits) {
  const std::string separators = std::string(SEPARATOR_CLASS) + "*";
  std::string pattern = "(?:";
  for (char c : keyword) {
    if (c == 'H') {
      pattern += SEPARATOR_CLASS;
    } else if (is_alpha(c)) {
      const char lower = ascii_lower(c);
      pattern += '[';
      pattern += static_cast<char>(lower - 'a' + 'A');
      pattern += lower;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern + separators + "[:#-]?" + separators + "(?P<value>[0-9]{" + std::to_string(digits) + "}))";
}

void detect_keyword_value(const RE2& pattern, std::string_view text, Label label, Candidates& out) {
  for_each_match<2>(pattern, text, [&](const auto& groups) {
    const std::size_t match_start = offset_in(text, groups[0]);
    const std::size_t value_start = offset_in(text, groups[1]);
    const std::size_t value_end = value_start + groups[1].size();  // also the end of the match
    if (start_boundary(text, match_start) && start_boundary(text, value_start) && end_boundary(text, value_end))
      out.push_back({value_start, value_end, label});
  });
}

}  // namespace quilbay::detectors::internal
