// API keys of published vendor formats (GitHub, Stripe). There is deliberately no generic
// high-entropy rule: only prefixes the vendors publish are trusted to mean "this is a secret".
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <re2/re2.h>

#include "detectors/text_rules.h"
#include "internal/unicode.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace api_key {
namespace {

using internal::is_alnum;

// A run of Unicode word characters and . + / - ~: tokens are cut out of their surroundings as
// whole runs, so a prefix buried inside a longer word never matches.
const RE2& token_run() {
  static const RE2 TOKEN_RUN(std::string("[") + std::string(quilbay::internal::UNICODE_WORD_CLASS) + R"(.+/\-~]+)");
  return TOKEN_RUN;
}

[[nodiscard]] bool all_alnum(std::string_view s) noexcept {
  for (char c : s)
    if (!is_alnum(c)) return false;
  return true;
}

[[nodiscard]] bool server_token_char(char c) noexcept { return is_alnum(c) || c == '.' || c == '_' || c == '-'; }

// ASCII members of TOKEN_RUN's class. Non-ASCII members are whatever TOKEN_RUN says they are.
[[nodiscard]] constexpr bool is_run_byte(char c) noexcept {
  return is_alnum(c) || c == '_' || c == '.' || c == '+' || c == '/' || c == '-' || c == '~';
}

// Whether the character that ends at `pos` belongs to a run.
[[nodiscard]] bool run_char_before(std::string_view text, std::size_t pos) {
  if (static_cast<unsigned char>(text[pos - 1]) < 0x80) return is_run_byte(text[pos - 1]);
  std::size_t start = pos - 1;
  while (start > 0 && internal::is_continuation_byte(text[start])) --start;
  return token_run().Match(re2::StringPiece(text.data(), text.size()), start, pos, RE2::ANCHOR_BOTH, nullptr, 0);
}

// End of the run that starts at `start`.
[[nodiscard]] std::size_t run_end(std::string_view text, std::size_t start) {
  std::size_t end = start;
  while (end < text.size() && is_run_byte(text[end])) ++end;
  if (end == text.size() || static_cast<unsigned char>(text[end]) < 0x80) return end;
  re2::StringPiece rest;
  if (!token_run().Match(re2::StringPiece(text.data(), text.size()), end, text.size(), RE2::ANCHOR_START, &rest, 1))
    return end;
  return end + rest.size();
}

}  // namespace

bool valid(std::string_view candidate) noexcept {
  const auto body_after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!candidate.starts_with(prefix)) return std::nullopt;
    return candidate.substr(prefix.size());
  };

  for (std::string_view prefix : {"ghp_", "gho_", "ghu_"})
    if (auto body = body_after(prefix)) return body->size() == 36 && all_alnum(*body);
  if (auto body = body_after("ghr_")) return body->size() == 76 && all_alnum(*body);
  if (auto body = body_after("github_pat_"))
    return body->size() == 82 && all_alnum(body->substr(0, 22)) && (*body)[22] == '_' && all_alnum(body->substr(23));
  if (auto body = body_after("ghs_")) {
    if (body->size() < 36) return false;
    for (char c : *body)
      if (!server_token_char(c)) return false;
    return true;
  }
  for (std::string_view prefix : {"sk_live_", "sk_test_", "rk_live_", "rk_test_"})
    if (auto body = body_after(prefix)) return body->size() >= 24 && all_alnum(*body);
  return false;
}

void detect(std::string_view text, Candidates& out) {
  // TOKEN_RUN's successive matches are the maximal runs of its class, and only a run that begins
  // with a vendor prefix can be a key. Each prefix holds a "_", so the runs worth looking at are
  // found from the underscores: a prefix whose first "_" is here, not preceded by a run character.
  static constexpr std::array<std::pair<std::size_t, std::array<std::string_view, 5>>, 3> PREFIXES = {{
      {6, {"github_pat_"}},
      {3, {"ghp_", "gho_", "ghu_", "ghr_", "ghs_"}},
      {2, {"sk_live_", "sk_test_", "rk_live_", "rk_test_"}},
  }};
  std::size_t pos = 0;  // the end of the last run looked at
  for (std::size_t underscore = text.find('_'); underscore != std::string_view::npos;
       underscore = text.find('_', std::max(underscore + 1, pos))) {
    for (const auto& [offset, prefixes] : PREFIXES) {
      if (underscore < pos + offset) continue;
      const std::size_t start = underscore - offset;
      const std::string_view rest = text.substr(start);
      if (std::none_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return !p.empty() && rest[0] == p[0] && rest.starts_with(p); }))
        continue;
      if (start > 0 && run_char_before(text, start)) continue;
      const std::size_t end = run_end(text, start);
      pos = end;
      // A run followed by "=" is the name of an assignment, not its value.
      if (end < text.size() && text[end] == '=') break;
      const std::string_view run = text.substr(start, end - start);
      if (valid(run)) {
        out.push_back({start, end, Label::API_KEY});
      } else if (run.ends_with('.') && valid(run.substr(0, run.size() - 1))) {
        // The run swallowed the full stop of a sentence.
        out.push_back({start, end - 1, Label::API_KEY});
      }
      break;
    }
  }
}

}  // namespace api_key
}  // namespace quilbay::detectors
