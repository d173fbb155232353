// Bearer tokens in authorization headers, written either as a header line or as a JSON member.
// Only the token is reported, never the "Bearer" scheme word or the header name.
#include <re2/re2.h>

#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace bearer_token {
namespace {

using internal::ascii_lower;
using internal::is_alnum;

constexpr std::string_view HEADER_NAME = "authorization";

// The header name in ASCII case only: Unicode case folding would let look-alike letters through.
// The JSON form is the closing quote of the key, the colon and the opening quote of the value.
const RE2& header() {
  static const RE2 HEADER(
      R"([Aa][Uu][Tt][Hh][Oo][Rr][Ii][Zz][Aa][Tt][Ii][Oo][Nn])"
      R"((?:"[ \t\r\n]*:[ \t\r\n]*"|[ \t]*:[ \t]*))");
  return HEADER;
}

[[nodiscard]] constexpr bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }
[[nodiscard]] constexpr bool is_json_space(char c) noexcept { return is_blank(c) || c == '\r' || c == '\n'; }

// RFC 6750 b64token characters, without the trailing "=" padding.
[[nodiscard]] constexpr bool is_token_char(char c) noexcept {
  return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

[[nodiscard]] bool contains_header_name(std::string_view text) noexcept {
  if (text.size() < HEADER_NAME.size()) return false;
  for (std::size_t i = 0; i + HEADER_NAME.size() <= text.size(); ++i)
    if (ascii_lower(text[i]) == 'a' && internal::iequals_ascii(text.substr(i, HEADER_NAME.size()), HEADER_NAME))
      return true;
  return false;
}

// The first position at or after `pos` holding one of `chars`. Queries must come with
// non-decreasing `pos`; the answer is then reused until it falls behind, so a run of matches
// that all look for the same closing byte does not rescan the text between them.
class NextOf {
 public:
  NextOf(std::string_view text, std::string_view chars) : text_(text), chars_(chars) {}
  std::size_t from(std::size_t pos) {
    if (!known_ || found_ < pos) {
      found_ = text_.find_first_of(chars_, pos);
      known_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view chars_;
  std::size_t found_ = 0;
  bool known_ = false;
};

// Tracks, for increasing positions, whether only spaces and tabs stand between the start of the
// current line and that position. Each byte of the text is looked at once.
class LinePrefix {
 public:
  explicit LinePrefix(std::string_view text) : text_(text) {}
  bool blank_before(std::size_t pos) {
    for (; cursor_ < pos; ++cursor_) {
      const char c = text_[cursor_];
      if (c == '\r' || c == '\n')
        blank_ = true;
      else if (!is_blank(c))
        blank_ = false;
    }
    return blank_;
  }

 private:
  std::string_view text_;
  std::size_t cursor_ = 0;
  bool blank_ = true;
};

// The key's opening quote at `quote` must begin a member: only JSON white space may separate it
// from the "{" or "," before it (or from the start of the text). Each call walks back over the
// white space directly before a distinct quote, so the walks never overlap.
[[nodiscard]] bool opens_member(std::string_view text, std::size_t quote) noexcept {
  std::size_t p = quote;
  while (p > 0 && is_json_space(text[p - 1])) --p;
  return p == 0 || text[p - 1] == '{' || text[p - 1] == ',';
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> token_range(std::string_view value) noexcept {
  std::size_t i = 0;
  while (i < value.size() && is_blank(value[i])) ++i;
  constexpr std::string_view SCHEME = "bearer";
  if (value.size() - i < SCHEME.size() + 1) return std::nullopt;
  if (!internal::iequals_ascii(value.substr(i, SCHEME.size()), SCHEME) || value[i + SCHEME.size()] != ' ')
    return std::nullopt;
  std::size_t start = i + SCHEME.size() + 1;
  while (start < value.size() && value[start] == ' ') ++start;
  std::size_t end = value.size();
  while (end > start && is_blank(value[end - 1])) --end;
  std::size_t unpadded = end;
  while (unpadded > start && value[unpadded - 1] == '=') --unpadded;
  if (unpadded == start) return std::nullopt;
  for (std::size_t k = start; k < unpadded; ++k)
    if (!is_token_char(value[k])) return std::nullopt;
  return std::pair{start, end};
}

void detect_header_value(std::string_view value, Candidates& out) {
  if (auto range = token_range(value)) out.push_back({range->first, range->second, Label::BEARER_TOKEN});
}

void detect(std::string_view text, Candidates& out) {
  if (!contains_header_name(text)) return;
  NextOf next_quote(text, "\"");
  NextOf next_line_end(text, "\r\n");
  LinePrefix line_prefix(text);
  internal::for_each_match<1>(header(), text, [&](const auto& groups) {
    const std::size_t ms = internal::offset_in(text, groups[0]);
    const std::size_t me = ms + groups[0].size();
    std::size_t value_end;
    if (text[ms + HEADER_NAME.size()] == '"') {
      // The key must be exactly "authorization", so "x-authorization" does not count.
      if (ms == 0 || text[ms - 1] != '"' || !opens_member(text, ms - 1)) return;
      value_end = next_quote.from(me);
      if (value_end == std::string_view::npos) return;
    } else {
      // "Proxy-Authorization:" and header names in running prose do not count.
      if (!line_prefix.blank_before(ms)) return;
      value_end = next_line_end.from(me);
      if (value_end == std::string_view::npos) value_end = text.size();
    }
    if (auto range = token_range(text.substr(me, value_end - me)))
      out.push_back({me + range->first, me + range->second, Label::BEARER_TOKEN});
  });
}

}  // namespace bearer_token
}  // namespace quilbay::detectors
