// postgres connection URIs that carry a password. A URI without one is configuration, not a
// credential, and is not reported.
#include <algorithm>

#include "detectors/byte_search.h"
#include "detectors/text_rules.h"
#include "internal/unicode.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace credential_uri {
namespace {

using internal::is_alnum;
using internal::is_digit;
using internal::is_hex;

constexpr std::string_view LONG_SCHEME = "postgresql://";
constexpr std::string_view SHORT_SCHEME = "postgres://";

enum class Context { none, quoted, bracketed, parenthesised };

// Length of the scheme starting at `i`, or 0.
[[nodiscard]] std::size_t scheme_length(std::string_view text, std::size_t i) noexcept {
  for (std::string_view scheme : {LONG_SCHEME, SHORT_SCHEME})
    if (text.size() - i >= scheme.size() && internal::iequals_ascii(text.substr(i, scheme.size()), scheme))
      return scheme.size();
  return 0;
}

// A byte that glues the scheme to a longer word ("myapp+postgres://", "jdbc:postgres://").
[[nodiscard]] constexpr bool continues_word(char c) noexcept {
  return is_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
}

[[nodiscard]] constexpr bool is_sub_delim_or_unreserved(char c) noexcept {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case '-': case '.': case ':': case ';': case '=': case '_': case '~':
      return true;
    default:
      return is_alnum(c);
  }
}

// True iff every byte satisfies `allowed` or starts a "%" escape with two hex digits.
template <typename Allowed>
[[nodiscard]] bool escaped_run(std::string_view part, Allowed allowed) noexcept {
  for (std::size_t k = 0; k < part.size(); ++k) {
    if (part[k] == '%') {
      if (k + 2 >= part.size() || !is_hex(part[k + 1]) || !is_hex(part[k + 2])) return false;
      k += 2;
    } else if (!allowed(part[k])) {
      return false;
    }
  }
  return true;
}

// Where the URI stops: at white space or a delimiter that cannot be inside it, or at the closing
// quote, bracket or parenthesis of its surroundings. A closing bracket or parenthesis only ends
// the URI after the "@", since before it one may belong to the password.
[[nodiscard]] std::size_t uri_end(std::string_view text, std::size_t s, Context context) noexcept {
  std::size_t parens = 0;
  std::size_t brackets = 0;
  bool seen_at = false;
  std::size_t p = s;
  while (p < text.size()) {
    const char c = text[p];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const auto decoded = quilbay::internal::decode_utf8(text, p);
      if (quilbay::internal::is_unicode_space(decoded.codepoint)) break;
      p += decoded.length;
      continue;
    }
    if (quilbay::internal::is_unicode_space(static_cast<unsigned char>(c))) break;
    if (c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') break;
    if (context == Context::quoted) {
      if (c == '\'') break;
    } else {
      if (c == ')' && parens == 0 && seen_at && context == Context::parenthesised) break;
      if (c == ']' && brackets == 0 && seen_at && context == Context::bracketed) break;
    }
    if (c == '(') ++parens;
    if (c == '[') ++brackets;
    if (c == ')' && parens > 0) --parens;
    if (c == ']' && brackets > 0) --brackets;
    if (c == '@') seen_at = true;
    ++p;
  }
  return p;
}

[[nodiscard]] bool valid_user_info(std::string_view user_info) noexcept {
  const std::size_t colon = user_info.find(':');
  if (colon == std::string_view::npos || colon + 1 == user_info.size()) return false;
  return escaped_run(user_info, is_sub_delim_or_unreserved);
}

[[nodiscard]] bool valid_port(std::string_view port) noexcept {
  if (port.empty()) return false;
  for (char c : port)
    if (!is_digit(c)) return false;
  return true;
}

[[nodiscard]] bool valid_dns_name(std::string_view host) noexcept {
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return false;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view label = host.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!is_alnum(c) && c != '_' && c != '-') return false;
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

[[nodiscard]] bool valid_host(std::string_view host) noexcept {
  if (host.size() > 253) return false;
  bool numeric = true;
  for (char c : host)
    if (!is_digit(c) && c != '.') numeric = false;
  if (numeric && host.find('.') != std::string_view::npos) return internal::parse_ipv4(host);
  return valid_dns_name(host);
}

// Everything after the "@" of the authority.
[[nodiscard]] bool valid_host_port(std::string_view host_port) noexcept {
  if (host_port.empty()) return true;
  if (host_port.front() == ':') return valid_port(host_port.substr(1));
  if (host_port.front() == '[') {
    const std::size_t close = host_port.find(']');
    if (close == std::string_view::npos || !internal::parse_ipv6(host_port.substr(1, close - 1))) return false;
    const std::string_view rest = host_port.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && valid_port(rest.substr(1)));
  }
  const std::size_t colon = host_port.find(':', 1);
  if (!valid_host(host_port.substr(0, colon))) return false;
  return colon == std::string_view::npos || valid_port(host_port.substr(colon + 1));
}

// `r` is the URI after its scheme.
[[nodiscard]] bool valid_remainder(std::string_view r) noexcept {
  const std::size_t authority_end = std::min(r.find_first_of("/?#"), r.size());
  const std::string_view authority = r.substr(0, authority_end);
  if (authority.empty()) return false;
  const std::size_t at = authority.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (!valid_user_info(authority.substr(0, at)) || !valid_host_port(authority.substr(at + 1))) return false;

  const std::string_view rest = r.substr(authority_end);
  if (rest.find('#') != std::string_view::npos) return false;
  const std::size_t question = rest.find('?');
  if (!component(rest.substr(0, question))) return false;
  if (question == std::string_view::npos) return true;
  return escaped_run(rest.substr(question + 1), [](char c) { return pchar(c) || c == '/' || c == '?'; });
}

}  // namespace

bool pchar(char c) noexcept { return is_sub_delim_or_unreserved(c) || c == '@'; }

bool component(std::string_view part) noexcept {
  return escaped_run(part, [](char c) { return pchar(c) || c == '/'; });
}

void detect(std::string_view text, Candidates& out) {
  AnchorSites sites(text, false);
  detect(text, sites, out);
}

void detect(std::string_view text, AnchorSites& sites, Candidates& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    // A scheme is found from its "://" (at the earliest eight bytes on): the scheme at or after `i`
    // that comes first is the one whose "://" comes first, and where both names could end at one
    // "://", the longer starts earlier. Two "://" never overlap, so no later one can begin an
    // earlier scheme.
    std::size_t scheme = 0;
    for (std::size_t slashes = sites.next(Anchor::uri_separator, i + SHORT_SCHEME.size() - 3);
         slashes != std::string_view::npos; slashes = sites.next(Anchor::uri_separator, slashes + 1)) {
      for (const std::string_view name : {LONG_SCHEME, SHORT_SCHEME}) {
        const std::size_t start = slashes + 3 - name.size();
        if (slashes + 3 < name.size() || start < i) continue;
        if ((scheme = scheme_length(text, start)) != 0) {
          i = start;
          break;
        }
      }
      if (scheme != 0) break;
    }
    if (scheme == 0) return;
    const std::size_t s = i + scheme;
    if (i > 0 && continues_word(text[i - 1])) {
      i = s;
      continue;
    }
    Context context = Context::none;
    if (i > 0) {
      if (text[i - 1] == '\'') context = Context::quoted;
      if (text[i - 1] == '[') context = Context::bracketed;
      if (text[i - 1] == '(') context = Context::parenthesised;
    }
    const std::size_t end = uri_end(text, s, context);
    if (valid_remainder(text.substr(s, end - s))) out.push_back({i, end, Label::CREDENTIAL_URI});
    i = end;
  }
}

}  // namespace credential_uri
}  // namespace quilbay::detectors
