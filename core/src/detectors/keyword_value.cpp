// Shared pieces of the keyword-anchored detectors; see keyword_value.h.
#include "detectors/keyword_value.h"

#include "detectors/byte_search.h"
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

namespace {

// Whether `word` stands at `pos` in ASCII case and is followed by a byte that can follow a keyword
// in a match: the first byte of a separator (space, tab, U+00A0, U+202F), ":", "#", "-" or a digit.
bool keyword_at(std::string_view text, std::size_t pos, std::string_view word) noexcept {
  if (text.size() - pos <= word.size() || !iequals_ascii(text.substr(pos, word.size()), word)) return false;
  const char next = text[pos + word.size()];
  return next == ' ' || next == '\t' || next == '\xC2' || next == '\xE2' || next == ':' || next == '#' ||
         next == '-' || is_digit(next);
}

}  // namespace

void detect_keyword_value(const RE2& pattern, const KeywordFamily& family, std::string_view text, Label label,
                          Candidates& out) {
  const re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece match;
  const std::string_view a = family.first_word, b = family.second_word;
  std::size_t pos = 0;
  // A match can only start where one of the family's words stands, so the leftmost match from
  // `pos` is the anchored match at the first such place where one succeeds.
  while ((pos = find_letter_pair(text, pos, a[0], a[1], b[0], b[1])) < text.size()) {
    if (!(keyword_at(text, pos, a) || keyword_at(text, pos, b)) ||
        !pattern.Match(whole, pos, text.size(), RE2::ANCHOR_START, &match, 1)) {
      ++pos;
      continue;
    }
    const std::size_t match_start = pos;
    const std::size_t value_end = match_start + match.size();  // the digits end the match
    const std::size_t value_start = value_end - family.digits;
    if (start_boundary(text, match_start) && start_boundary(text, value_start) && end_boundary(text, value_end))
      out.push_back({value_start, value_end, label});
    pos = value_end;
  }
}

}  // namespace quilbay::detectors::internal
