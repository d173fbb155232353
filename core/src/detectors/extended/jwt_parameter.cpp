// JWTs the catalog's rule cannot see because they are glued to what precedes them: after "=" in
// query strings, cookies and env lines ("access_token=eyJ…"), after "/" in paths, after "+".
// Every JWT header is a JSON object, and every such object's encoding begins "eyJ" ("{\""), so
// the rule starts only there and leaves the token's validity to the catalog's jwt::valid.
#include <algorithm>

#include "detectors/byte_search.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::jwt_parameter {
namespace {

using internal::is_alnum;

[[nodiscard]] bool token_byte(char c) noexcept { return !internal::NonTokenByte::test(c); }

}  // namespace

void detect(std::string_view text, Candidates& out) {
  AnchorSites sites(text, true);
  detect(text, sites, out);
}

void detect(std::string_view text, AnchorSites& sites, Candidates& out) {
  for (std::size_t start = sites.next(Anchor::jwt_header, 0); start != std::string_view::npos;
       start = sites.next(Anchor::jwt_header, start + 1)) {
    // After white space, or at the start, the catalog's rule finds the token itself.
    if (start == 0 || text[start - 1] == ' ' || text[start - 1] == '\t' || text[start - 1] == '\n') continue;
    if (token_byte(text[start - 1])) continue;
    const std::size_t end = internal::find_byte<internal::NonTokenByte>(text, start);
    std::string_view token = text.substr(start, end - start);
    if (token.ends_with('.') && std::count(token.begin(), token.end(), '.') == 3) token.remove_suffix(1);
    if (jwt::valid(token)) out.push_back({start, start + token.size(), Label::JWT, Rule::jwt_parameter});
    start = end - 1;
  }
}

}  // namespace quilbay::detectors::jwt_parameter
