// API keys of published vendor formats (GitHub, Stripe). There is deliberately no generic
// high-entropy rule: only prefixes the vendors publish are trusted to mean "this is a secret".
#include <string>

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

// Every recognised key contains one of these; texts without them (the usual case) never reach the
// regex.
[[nodiscard]] bool may_contain_key(std::string_view text) noexcept {
  for (std::string_view anchor : {"gh", "github_pat_", "k_live_", "k_test_"})
    if (text.find(anchor) != std::string_view::npos) return true;
  return false;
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
  if (!may_contain_key(text)) return;
  internal::for_each_match<1>(token_run(), text, [&](const auto& groups) {
    const std::size_t start = internal::offset_in(text, groups[0]);
    const std::size_t end = start + groups[0].size();
    // A run followed by "=" is the name of an assignment, not its value.
    if (end < text.size() && text[end] == '=') return;
    const std::string_view run = groups[0];
    if (valid(run)) {
      out.push_back({start, end, Label::API_KEY});
    } else if (run.ends_with('.') && valid(run.substr(0, run.size() - 1))) {
      // The run swallowed the full stop of a sentence.
      out.push_back({start, end - 1, Label::API_KEY});
    }
  });
}

}  // namespace api_key
}  // namespace quilbay::detectors
