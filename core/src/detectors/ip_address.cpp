// IPv4 and IPv6 addresses: a single-pass byte scanner that cuts out the candidate text and hands
// IPv6 text to the platform's parser; dotted quads are judged on the way. No patterns.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "detectors/byte_search.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace {

bool ipv6_char(char c) noexcept { return internal::is_hex(c) || c == ':'; }

// End of the dotted quad shape at `p` (1-3 digits, ".", three times, then 1-3 digits), or 0.
// `octets` tells whether each part is an octet as the platform's parser reads one: no leading
// zero and at most 255. On this shape that is all the parser asks, and judging it here spares
// a copy and a call per address.
std::size_t ipv4_shape_end(std::string_view text, std::size_t p, bool& octets) noexcept {
  const auto digit_at = [&](std::size_t k) { return k < text.size() && internal::is_digit(text[k]); };
  std::size_t i = p;
  octets = true;
  for (int part = 0; part < 4; ++part) {
    if (!digit_at(i)) return 0;
    unsigned value = static_cast<unsigned>(text[i] - '0');
    std::size_t length = 1;
    // A fourth digit already breaks the shape, so the run is never read further than that.
    for (; length < 4 && digit_at(i + length); ++length) value = value * 10 + static_cast<unsigned>(text[i + length] - '0');
    if (length > 3) return 0;
    if ((length > 1 && text[i] == '0') || value > 255) octets = false;
    i += length;
    if (part < 3) {
      if (i >= text.size() || text[i] != '.') return 0;
      ++i;
    }
  }
  return i;
}

std::size_t ipv4_end(std::string_view text, std::size_t p) noexcept {
  bool octets = false;
  const std::size_t e = ipv4_shape_end(text, p, octets);
  if (e == 0 || !internal::end_boundary(text, e)) return 0;
  // A dotted number on either side means this quad is only part of a longer one.
  if (p >= 2 && text[p - 1] == '.' && internal::is_digit(text[p - 2])) return 0;
  if (e + 1 < text.size() && text[e] == '.' && internal::is_digit(text[e + 1])) return 0;
  return octets ? e : 0;
}

// Every start inside one run of hex digits and colons shares the run's end and its colons, so
// they are found once per run; otherwise a long run such as "a:a:a:..." would be rescanned from
// each of its starts.
struct Ipv6Run {
  static constexpr std::size_t KEPT = 7;  // the colons IPv6 text without "::" holds
  std::size_t end = 0;
  std::size_t colons = 0;
  std::size_t last_colon = 0;              // meaningful only when colons > 0
  std::size_t last_pair = 0;               // where the last "::" starts, when has_pair
  bool has_pair = false;
  std::array<std::size_t, KEPT> recent{};  // the last KEPT colons, by colons % KEPT

  // Whether the run's text from `p` on holds "::" or KEPT colons.
  [[nodiscard]] bool enough_colons_from(std::size_t p) const noexcept {
    return (has_pair && last_pair >= p) || (colons >= KEPT && recent[colons % KEPT] >= p);
  }
};

std::size_t ipv6_end(std::string_view text, std::size_t p, Ipv6Run& run) noexcept {
  if (p >= run.end) {
    // The colon positions are read only once written, so they are not cleared.
    run.end = p;
    run.colons = 0;
    run.has_pair = false;
    for (; run.end < text.size() && ipv6_char(text[run.end]); ++run.end) {
      if (text[run.end] != ':') continue;
      if (run.colons > 0 && run.last_colon + 1 == run.end) run.last_pair = run.last_colon, run.has_pair = true;
      run.recent[run.colons++ % Ipv6Run::KEPT] = run.last_colon = run.end;
    }
  }
  if (run.colons == 0 || run.last_colon < p || !internal::end_boundary(text, run.end)) return 0;
  // IPv6 text without a dotted tail holds "::" or seven colons; the parser decides the rest. Text
  // longer than any address is not looked at.
  if (run.end - p > internal::MAX_IPV6_TEXT || !run.enough_colons_from(p)) return 0;
  return internal::parse_ipv6(text.substr(p, run.end - p)) ? run.end : 0;
}

// Necessary for an address at a start boundary: the dotted quad begins with one to three digits
// and a dot; IPv6 text without dots begins with "::" or with a group of one to four hexadecimal
// digits and a colon (a longer group is not IPv6 text), which is tested as one to four letters or
// digits.
struct IpShape {
  static std::uint64_t candidates(const internal::Window& w) noexcept {
    // The dotted quad needs a dot and IPv6 text a colon within a few bytes, so a window without
    // either byte rules out its form before the costlier classes are made.
    const auto dot = w.bits<internal::ByteIn<'.'>>();
    const auto colon = w.bits<internal::ByteIn<':'>>();
    const bool dotted = (dot.lo | dot.hi) != 0;
    const bool coloned = (colon.lo | colon.hi) != 0;
    if (!dotted && !coloned) return 0;
    const auto digit = w.bits<internal::DigitByte>();
    const auto d = [&](int k) { return digit.ahead(k); };
    std::uint64_t v4 = 0;
    if (dotted) v4 = d(0) & (dot.ahead(1) | (d(1) & dot.ahead(2)) | (d(1) & d(2) & dot.ahead(3)));
    std::uint64_t v6 = 0;
    if (coloned) {
      // Letters and digits stand in for hexadecimal digits: the scan's maps hold them already,
      // and the few groups of other letters before a colon are turned down by the exact rules.
      const auto hex = w.bits<internal::AlnumByte>();
      const auto x = [&](int k) { return hex.ahead(k); };
      const auto c = [&](int k) { return colon.ahead(k); };
      v6 = (c(0) & c(1)) | (x(0) & (c(1) | (x(1) & (c(2) | (x(2) & (c(3) | (x(3) & c(4))))))));
    }
    if ((v4 | v6) == 0) return 0;
    return w.start_boundaries() & (v4 | v6);
  }
};

}  // namespace

void detect_ip_address(std::string_view text, Candidates& out) {
  internal::ShapeStarts<IpShape> starts(text);
  Ipv6Run run;
  std::size_t p = starts.next(0);
  while (p < text.size()) {
    std::size_t end = ipv4_end(text, p);
    if (end == 0) end = ipv6_end(text, p, run);
    if (end != 0) {
      out.push_back({p, end, Label::IP_ADDRESS});
      p = starts.next(end);
    } else {
      p = starts.next(p + 1);
    }
  }
}

}  // namespace quilbay::detectors
