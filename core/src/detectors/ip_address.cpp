// IPv4 and IPv6 addresses: a single-pass byte scanner that cuts out the candidate text and hands
// it to the platform's address parsers. No patterns.
#include <cstddef>
#include <string_view>

#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace {

bool ipv6_char(char c) noexcept { return internal::is_hex(c) || c == ':'; }

// End of the dotted quad shape at `p` (1-3 digits, ".", three times, then 1-3 digits), or 0.
std::size_t ipv4_shape_end(std::string_view text, std::size_t p) noexcept {
  std::size_t i = p;
  for (int part = 0; part < 4; ++part) {
    const std::size_t start = i;
    // A fourth digit already breaks the shape, so the run is never read further than that.
    while (i < text.size() && internal::is_digit(text[i]) && i - start < 4) ++i;
    const std::size_t length = i - start;
    if (length == 0 || length > 3) return 0;
    if (part < 3) {
      if (i >= text.size() || text[i] != '.') return 0;
      ++i;
    }
  }
  return i;
}

std::size_t ipv4_end(std::string_view text, std::size_t p) noexcept {
  const std::size_t e = ipv4_shape_end(text, p);
  if (e == 0 || !internal::end_boundary(text, e)) return 0;
  // A dotted number on either side means this quad is only part of a longer one.
  if (p >= 2 && text[p - 1] == '.' && internal::is_digit(text[p - 2])) return 0;
  if (e + 1 < text.size() && text[e] == '.' && internal::is_digit(text[e + 1])) return 0;
  return internal::parse_ipv4(text.substr(p, e - p)) ? e : 0;
}

// Every start inside one run of hex digits and colons shares the run's end and its last colon, so
// both are found once per run; otherwise a long run such as "a:a:a:..." would be rescanned from
// each of its starts.
struct Ipv6Run {
  std::size_t end = 0;
  std::size_t last_colon = 0;  // meaningful only when has_colon
  bool has_colon = false;
};

std::size_t ipv6_end(std::string_view text, std::size_t p, Ipv6Run& run) noexcept {
  if (p >= run.end) {
    run = {p, 0, false};
    while (run.end < text.size() && ipv6_char(text[run.end])) {
      if (text[run.end] == ':') run.last_colon = run.end, run.has_colon = true;
      ++run.end;
    }
  }
  if (!run.has_colon || run.last_colon < p || !internal::end_boundary(text, run.end)) return 0;
  return internal::parse_ipv6(text.substr(p, run.end - p)) ? run.end : 0;
}

bool may_start(std::string_view text, std::size_t p) noexcept {
  return ipv6_char(text[p]) && internal::start_boundary(text, p);
}

}  // namespace

void detect_ip_address(std::string_view text, Candidates& out) {
  Ipv6Run run;
  std::size_t p = 0;
  while (p < text.size()) {
    if (may_start(text, p)) {
      std::size_t end = ipv4_end(text, p);
      if (end == 0) end = ipv6_end(text, p, run);
      if (end != 0) {
        out.push_back({p, end, Label::IP_ADDRESS});
        p = end;
        continue;
      }
    }
    ++p;
  }
}

}  // namespace quilbay::detectors
