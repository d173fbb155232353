// The extended profile's vetoes over what the catalog's detectors found. The catalog reports
// shapes; here the shapes that carry check digits must also check, and two known cuts of the
// catalog's rules (an IPv6 address stopped at a dot, an e-mail address that swallowed "name=")
// are undone.
#include <algorithm>
#include <string>

#include "detectors/checksums.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::precision {
namespace {

using internal::is_alnum;
using internal::is_digit;

// The ASCII letters and digits of a span: separators of grouped forms (including U+00A0 and
// U+202F, whose bytes are all above 0x7F) drop out.
std::string alnum_bytes(std::string_view span) {
  std::string out;
  out.reserve(span.size());
  for (char c : span)
    if (is_alnum(c)) out.push_back(c);
  return out;
}

bool checks(std::string_view text, const Candidate& c) {
  const std::string_view span = text.substr(c.start, c.end - c.start);
  switch (c.label) {
    case Label::DE_IBAN:
      return checksums::iban_valid(alnum_bytes(span));
    case Label::DE_VAT_ID:
      return checksums::de_vat_id_valid(alnum_bytes(span.substr(2)));
    case Label::DE_TAX_ID:
      return checksums::de_tax_id_valid(alnum_bytes(span));
    case Label::DE_SOCIAL_SECURITY_NUMBER:
      return checksums::de_pension_number_valid(alnum_bytes(span));
    default:
      return true;
  }
}

// An IPv6 run ends at the first "." by the catalog's rule, so "::ffff:192.0.2.1" leaves
// "::ffff:192" and "2001:db8::1.5" leaves "2001:db8::1": fragments of a longer token, which the
// embedded-IPv4 rule reports whole when it is an address at all.
bool ipv6_fragment(std::string_view text, const Candidate& c) {
  if (c.label != Label::IP_ADDRESS) return false;
  const std::string_view span = text.substr(c.start, c.end - c.start);
  if (span.find(':') == std::string_view::npos) return false;
  const bool cut_after = c.end + 1 < text.size() && text[c.end] == '.' && is_alnum(text[c.end + 1]);
  const bool cut_before = c.start >= 2 && text[c.start - 1] == '.' && is_alnum(text[c.start - 2]);
  return cut_after || cut_before;
}

}  // namespace

void refine(std::string_view text, Candidates& out) {
  std::erase_if(out, [&](const Candidate& c) { return !checks(text, c) || ipv6_fragment(text, c); });
  for (Candidate& c : out) {
    if (c.label != Label::EMAIL) continue;
    // "=" is a valid local-part byte, so "user=maria@example.org" is one address to the catalog.
    // In logs and query strings the text before the last "=" is a key, not part of the address.
    const std::string_view span = text.substr(c.start, c.end - c.start);
    const std::size_t at = span.find('@');
    const std::size_t equals = span.rfind('=', at);
    if (at == std::string_view::npos || equals == std::string_view::npos) continue;
    // "key='maria@…'": the quote opens the value, though "'" is a local-part byte too.
    std::size_t from = equals + 1;
    if (from < at && span[from] == '\'') ++from;
    if (from >= at || span[from] == '.') continue;
    c.start += from;
    c.rule = Rule::email_after_key;
  }
}

}  // namespace quilbay::detectors::precision
