// The plain walks that the skipping detectors stand for: successive non-overlapping matches of the
// pattern over the whole text, each search resuming at the end of the previous match, with the
// detector's own acceptance checks. The pattern-walk tests and the detector-walk fuzz target both
// hold the detectors to these.
#ifndef QUILBAY_TESTS_DETECTORS_PLAIN_WALKS_H_
#define QUILBAY_TESTS_DETECTORS_PLAIN_WALKS_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "detectors/contact_patterns.h"
#include "detectors/german_patterns.h"
#include "detectors/keyword_value.h"
#include "detectors/number_checks.h"
#include "detectors/text_rules.h"
#include "internal/unicode.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::plain {

template <typename Accept>
Candidates walk(const RE2& re, std::string_view text, Label label, Accept accept) {
  Candidates out;
  internal::for_each_match<1>(re, text, [&](const auto& groups) {
    const std::size_t s = internal::offset_in(text, groups[0]);
    const std::size_t e = s + groups[0].size();
    if (accept(s, e)) out.push_back({s, e, label});
  });
  return out;
}

inline Candidates phones(std::string_view text) {
  return walk(internal::phone_re(), text, Label::PHONE, [&](std::size_t s, std::size_t e) {
    if (!internal::start_boundary(text, s) || !internal::end_boundary(text, e)) return false;
    std::string digits;
    for (std::size_t k = s; k < e; ++k)
      if (internal::is_digit(text[k])) digits += text[k];
    return internal::phone_numbering_plan(text[s] == '+', digits);
  });
}

inline Candidates emails(std::string_view text) {
  return walk(internal::email_re(), text, Label::EMAIL, [](std::size_t, std::size_t) { return true; });
}

struct KeywordFamily {
  std::string_view keyword;
  int digits;
  void (*detect)(std::string_view, Candidates&);
  Label label;
};

inline constexpr std::array<KeywordFamily, 2> KEYWORD_FAMILIES = {{
    {"(?:NPI|NationalH+ProviderH+Identifier)", 10, &npi::detect, Label::NPI},
    {"(?:ABA(?:H+routingH+number)?|routing(?:H+number)?)", 9, &us_routing_number::detect, Label::US_ROUTING_NUMBER},
}};

// The values of family KEYWORD_FAMILIES[k].
inline Candidates keyword_values(std::string_view text, std::size_t k) {
  static const RE2 PATTERNS[] = {
      RE2(internal::keyword_value_pattern(KEYWORD_FAMILIES[0].keyword, KEYWORD_FAMILIES[0].digits)),
      RE2(internal::keyword_value_pattern(KEYWORD_FAMILIES[1].keyword, KEYWORD_FAMILIES[1].digits))};
  Candidates out;
  internal::for_each_match<2>(PATTERNS[k], text, [&](const auto& groups) {
    const std::size_t match_start = internal::offset_in(text, groups[0]);
    const std::size_t value_start = internal::offset_in(text, groups[1]);
    const std::size_t value_end = value_start + groups[1].size();
    if (internal::start_boundary(text, match_start) && internal::start_boundary(text, value_start) &&
        internal::end_boundary(text, value_end))
      out.push_back({value_start, value_end, KEYWORD_FAMILIES[k].label});
  });
  return out;
}

inline Candidates api_keys(std::string_view text) {
  static const RE2 TOKEN_RUN("[" + std::string(quilbay::internal::UNICODE_WORD_CLASS) + R"(.+/\-~]+)");
  Candidates out;
  internal::for_each_match<1>(TOKEN_RUN, text, [&](const auto& groups) {
    const std::size_t start = internal::offset_in(text, groups[0]);
    const std::size_t end = start + groups[0].size();
    if (end < text.size() && text[end] == '=') return;
    const std::string_view run = groups[0];
    if (api_key::valid(run)) {
      out.push_back({start, end, Label::API_KEY});
    } else if (run.ends_with('.') && api_key::valid(run.substr(0, run.size() - 1))) {
      out.push_back({start, end - 1, Label::API_KEY});
    }
  });
  return out;
}

inline Candidates jwts(std::string_view text) {
  const auto is_piece_char = [](char c) {
    return internal::is_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '=' || c == '_';
  };
  Candidates out;
  for (std::size_t start = 0, end = 0; start < text.size(); start = end + 1) {
    for (end = start; end < text.size() && is_piece_char(text[end]);) ++end;
    const std::string_view piece = text.substr(start, end - start);
    if (jwt::valid(piece)) {
      out.push_back({start, end, Label::JWT});
    } else if (piece.ends_with('.') && jwt::valid(piece.substr(0, piece.size() - 1))) {
      out.push_back({start, end - 1, Label::JWT});
    }
  }
  return out;
}

// Every German row in table order, each walked over the whole text; a match counts when both it
// and its value stand at word boundaries.
// The header name followed by the JSON or the header-line separator, in ASCII case only; then
// the detector's rules for where a header or member may stand and where its value ends. The
// detector finds header names from their "z" and caches the next closing byte; this walk searches
// the pattern from where the last match ended and looks for the closing byte afresh each time.
inline Candidates bearer_tokens(std::string_view text) {
  static const RE2 HEADER(
      R"([Aa][Uu][Tt][Hh][Oo][Rr][Ii][Zz][Aa][Tt][Ii][Oo][Nn])"
      R"((?:"[ \t\r\n]*:[ \t\r\n]*"|[ \t]*:[ \t]*))");
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const auto json_space = [&](char c) { return blank(c) || c == '\r' || c == '\n'; };
  Candidates out;
  internal::for_each_match<1>(HEADER, text, [&](const auto& groups) {
    const std::size_t ms = internal::offset_in(text, groups[0]);
    const std::size_t me = ms + groups[0].size();
    std::size_t value_end;
    if (text[ms + 13] == '"') {
      if (ms == 0 || text[ms - 1] != '"') return;
      std::size_t p = ms - 1;
      while (p > 0 && json_space(text[p - 1])) --p;
      if (p != 0 && text[p - 1] != '{' && text[p - 1] != ',') return;
      value_end = text.find('"', me);
      if (value_end == std::string_view::npos) return;
    } else {
      for (std::size_t p = ms; p > 0; --p) {
        if (text[p - 1] == '\r' || text[p - 1] == '\n') break;
        if (!blank(text[p - 1])) return;
      }
      value_end = std::min(text.find_first_of("\r\n", me), text.size());
    }
    if (auto range = bearer_token::token_range(text.substr(me, value_end - me)))
      out.push_back({me + range->first, me + range->second, Label::BEARER_TOKEN});
  });
  return out;
}

// In the order the detector walks: by where each match begins, rows in table order at one place.
inline Candidates german_rows(std::string_view text) {
  std::vector<std::pair<std::size_t, Candidate>> found;  // match start, finding
  for (std::size_t row = 0; row < german::row_count(); ++row) {
    const auto [label, pattern] = german::row_pattern(row);
    internal::for_each_match<2>(pattern, text, [&](const auto& groups) {
      const std::size_t ms = internal::offset_in(text, groups[0]);
      const std::size_t me = ms + groups[0].size();
      const std::size_t vs = internal::offset_in(text, groups[1]);
      const std::size_t ve = vs + groups[1].size();
      if (internal::start_boundary(text, ms) && internal::end_boundary(text, me) &&
          internal::start_boundary(text, vs) && internal::end_boundary(text, ve))
        found.emplace_back(ms, Candidate{vs, ve, label});
    });
  }
  std::ranges::stable_sort(found, {}, &std::pair<std::size_t, Candidate>::first);
  Candidates out;
  for (const auto& [start, candidate] : found) out.push_back(candidate);
  return out;
}

}  // namespace quilbay::detectors::plain

#endif  // QUILBAY_TESTS_DETECTORS_PLAIN_WALKS_H_
