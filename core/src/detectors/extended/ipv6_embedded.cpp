// IPv6 addresses whose last 32 bits are written as dotted IPv4 ("::ffff:192.0.2.1",
// "64:ff9b::198.51.100.7"), reported whole. The catalog's IPv6 run stops at the first dot and
// reports the head alone; precision::refine drops that head, and this rule adds the address when
// the whole token is one.
#include <cstring>

#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::ipv6_embedded {
namespace {

using internal::is_alnum;
using internal::is_hex;

[[nodiscard]] constexpr bool run_byte(char c) noexcept { return is_hex(c) || c == ':' || c == '.'; }

}  // namespace

void detect(std::string_view text, Candidates& out) {
  const char* data = text.data();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* hit = std::memchr(data + pos, ':', text.size() - pos);
    if (hit == nullptr) break;
    const std::size_t colon = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    std::size_t start = colon;
    while (start > pos && run_byte(text[start - 1])) --start;
    std::size_t end = colon;
    bool dotted = false;
    while (end < text.size() && run_byte(text[end])) dotted |= text[end++] == '.';
    pos = end;
    if (!dotted) continue;
    // A dot that ends a sentence is not part of the address.
    if (text[end - 1] == '.') --end;
    if (text[start] == '.' || !internal::start_boundary(text, start) || !internal::end_boundary(text, end)) continue;
    if (internal::parse_ipv6(text.substr(start, end - start)))
      out.push_back({start, end, Label::IP_ADDRESS, Rule::ipv6_embedded_ipv4});
  }
}

}  // namespace quilbay::detectors::ipv6_embedded
