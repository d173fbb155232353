// Connection URIs of the schemes the catalog's postgres rule leaves out (http(s), ftp(s), sftp,
// mysql, mariadb, mongodb(+srv), redis(s), amqp(s), sqlserver, and postgres, mysql, mariadb or
// sqlserver behind a "jdbc:" prefix) that carry a password: in the user information ("user:password@host") or, for
// the JDBC and SQL Server forms, as a "password=" property. A URI without a password is
// configuration, not a credential, and is not reported; neither is one whose password is a
// placeholder such as "${DB_PASSWORD}" or "****".
#include <algorithm>
#include <array>
#include <span>
#include <string>

#include <re2/re2.h>

#include "detectors/byte_search.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::connection_uri {
namespace {

using internal::is_alnum;

constexpr std::array<std::string_view, 14> SCHEMES = {
    "http", "https", "ftp", "ftps", "sftp", "mysql", "mariadb", "mongodb", "mongodb+srv", "redis", "rediss", "amqp",
    "amqps", "sqlserver",
};
// Schemes taken only behind "jdbc:".
constexpr std::array<std::string_view, 5> JDBC_SCHEMES = {"postgres", "postgresql", "mysql", "mariadb", "sqlserver"};

[[nodiscard]] bool listed(std::string_view scheme, std::span<const std::string_view> names) noexcept {
  return std::ranges::any_of(names, [&](std::string_view name) { return internal::iequals_ascii(scheme, name); });
}

[[nodiscard]] constexpr bool scheme_byte(char c) noexcept { return is_alnum(c) || c == '+'; }

// Bytes that end a URI written in text.
[[nodiscard]] constexpr bool uri_end(char c) noexcept {
  switch (c) {
    case ' ': case '\t': case '\n': case '\f': case '\r': case '"': case '\'': case '<': case '>': case '`':
    case '{': case '}': case '\\': case '|': case '^':
      return true;
    default:
      return false;
  }
}

// A "password=" property of the JDBC and SQL Server forms ("...;password=x;" or "?password=x&").
const RE2& password_property() {
  static const RE2 PROPERTY(R"((?i)[;?&]password=([^;&#]+))");
  return PROPERTY;
}

// Sentence punctuation after a URI is not part of it.
[[nodiscard]] std::string_view trim_trailing(std::string_view uri) noexcept {
  while (!uri.empty()) {
    const char last = uri.back();
    if (last == '.' || last == ',' || last == ';' || last == ':' || last == '!' || last == '?') {
      uri.remove_suffix(1);
    } else if (last == ')' || last == ']') {
      const char open = last == ')' ? '(' : '[';
      std::size_t opened = 0, closed = 0;
      for (char c : uri) opened += c == open, closed += c == last;
      if (closed <= opened) break;
      uri.remove_suffix(1);
    } else {
      break;
    }
  }
  return uri;
}

[[nodiscard]] bool real_password(std::string_view password) noexcept {
  return !password.empty() && !secret_assignment::placeholder(password);
}

[[nodiscard]] bool carries_password(std::string_view uri) noexcept {
  const std::size_t scheme_end = uri.find("://");
  const std::string_view rest = uri.substr(scheme_end + 3);
  // The authority ends at the first "/", "?" or "#" (a plain loop: find_first_of looks each byte
  // up in the set with a call).
  std::size_t authority_end = 0;
  while (authority_end < rest.size() && rest[authority_end] != '/' && rest[authority_end] != '?' &&
         rest[authority_end] != '#')
    ++authority_end;
  const std::string_view authority = rest.substr(0, authority_end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos && at > 0) {
    const std::string_view user_info = authority.substr(0, at);
    const std::string_view host = authority.substr(at + 1);
    const std::size_t colon = user_info.find(':');
    if (colon != std::string_view::npos && !host.empty() && (is_alnum(host[0]) || host[0] == '['))
      return real_password(user_info.substr(colon + 1));
    return false;
  }
  // Only the JDBC and SQL Server forms pass the password as a property.
  const bool property_form =
      internal::iequals_ascii(uri.substr(0, 5), "jdbc:") || internal::iequals_ascii(uri.substr(0, 9), "sqlserver");
  if (!property_form) return false;
  re2::StringPiece value;
  if (!RE2::PartialMatch(re2::StringPiece(rest.data(), rest.size()), password_property(), &value)) return false;
  return real_password(std::string_view(value.data(), value.size()));
}

}  // namespace

void detect(std::string_view text, Candidates& out) {
  AnchorSites sites(text, false);
  detect(text, sites, out);
}

void detect(std::string_view text, AnchorSites& sites, Candidates& out) {
  // Every URI has "://"; the scheme is read backwards from there, any case.
  for (std::size_t sep = sites.next(Anchor::uri_separator, 0); sep != std::string_view::npos;
       sep = sites.next(Anchor::uri_separator, sep + 1)) {
    std::size_t start = sep;
    while (start > 0 && scheme_byte(text[start - 1])) --start;
    const std::string_view scheme = text.substr(start, sep - start);
    if (start >= 5 && internal::iequals_ascii(text.substr(start - 5, 5), "jdbc:") && listed(scheme, JDBC_SCHEMES))
      start -= 5;
    else if (!listed(scheme, SCHEMES))
      continue;
    if (start > 0 && (is_alnum(text[start - 1]) || text[start - 1] == '_')) continue;
    std::size_t end = sep + 3;
    while (end < text.size() && !uri_end(text[end])) ++end;
    if (end == sep + 3) continue;
    const std::string_view candidate = trim_trailing(text.substr(start, end - start));
    if (carries_password(candidate))
      out.push_back({start, start + candidate.size(), Label::CREDENTIAL_URI, Rule::credential_uri});
    sep = end - 1;
  }
}

}  // namespace quilbay::detectors::connection_uri
