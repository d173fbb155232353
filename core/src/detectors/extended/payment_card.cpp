// Payment cards the catalog's card rule leaves out: the issuers it does not know (JCB, Diners
// Club, Maestro, UnionPay outside the Discover range) and cards written one after the other in a
// single run of digit groups ("4111 1111 1111 1111 5555 5555 5555 4444"), which the catalog
// reads as one number of too many digits. Every card must pass Luhn.
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "detectors/byte_search.h"
#include "detectors/number_checks.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::payment_card {
namespace {

using internal::is_alnum;
using internal::is_digit;

constexpr std::size_t MAX_DIGITS = 19;

// A digit group of a run: [start, end) in the text, all digits.
struct Group {
  std::size_t start;
  std::size_t end;
};

[[nodiscard]] int prefix_number(std::string_view digits, std::size_t n) noexcept {
  int value = 0;
  for (std::size_t k = 0; k < n && k < digits.size(); ++k) value = value * 10 + (digits[k] - '0');
  return value;
}

// The issuers the catalog's rule leaves out, with the lengths they issue.
[[nodiscard]] bool further_issuer(std::string_view d) noexcept {
  const std::size_t n = d.size();
  const int two = prefix_number(d, 2), three = prefix_number(d, 3), four = prefix_number(d, 4);
  if (four >= 3528 && four <= 3589) return n >= 16;                                  // JCB
  if ((three >= 300 && three <= 305) || four == 3095 || two == 36 || two == 38 || two == 39)
    return n >= 14;                                                                   // Diners Club
  if (two == 50 || (two >= 56 && two <= 58) || four == 6304 || four == 6759 || four == 6761 || four == 6762 ||
      four == 6763 || prefix_number(d, 6) == 676770 || prefix_number(d, 6) == 676774)
    return n >= 12;                                                                   // Maestro
  if (two == 62 || two == 81) return n >= 16;                                         // UnionPay
  return false;
}

[[nodiscard]] bool card(std::string_view digits) noexcept {
  if (digits.size() < 12 || digits.size() > MAX_DIGITS) return false;
  const bool known = digits.size() >= 13 && internal::card_issuer_known(digits);
  return (known || further_issuer(digits)) && internal::luhn_valid(digits);
}

// Cuts the run into cards: from each group, the longest stretch of whole groups that is a card
// is taken and the search goes on after it; a group that starts none is passed over.
void segment(std::string_view text, const std::vector<Group>& groups, Candidates& out) {
  std::string digits;
  for (std::size_t i = 0; i < groups.size();) {
    digits.clear();
    std::size_t best = groups.size();  // none
    std::string best_digits;
    for (std::size_t j = i; j < groups.size(); ++j) {
      digits.append(text.substr(groups[j].start, groups[j].end - groups[j].start));
      if (digits.size() > MAX_DIGITS) break;
      if (card(digits)) best = j;
    }
    if (best == groups.size()) {
      ++i;
      continue;
    }
    out.push_back({groups[i].start, groups[best].end, Label::CREDIT_CARD, Rule::payment_card});
    i = best + 1;
  }
}

[[nodiscard]] constexpr bool joiner(char c) noexcept { return c == ' ' || c == '-'; }

// Where the search for runs can go on from `p`. A card's first 12 digits lie within 23 bytes of
// its start, in one stretch of digits, spaces and "-" (a "card stretch"). A 16-byte block can start
// a card only if one of the card stretches that reach into it holds 12 digits from the block's
// start on, or runs on past 64 bytes from there; other blocks are passed over 16 bytes at a time,
// with the byte classes of the 64 bytes ahead kept as bit masks that move along by one load per
// block. In digit-dense text such as logs nearly every block is passed over: dates, times and
// addresses are stretches short of digits or broken by ":" and ".". From the first block that may
// start a card, the search steps back to the start of a run that reaches into it, which the
// skipped blocks did not see.
[[nodiscard]] std::size_t next_dense(std::string_view text, std::size_t p) noexcept {
  std::size_t block = p;
#if defined(__SSE2__)
  using namespace internal;
  std::uint64_t digits = 0, stretch = 0;  // bit k: byte block + k
  const auto take = [&](std::size_t at, unsigned shift) {
    const __m128i bytes = simd::load(text.data() + at);
    const __m128i digit = simd::digit(bytes);
    digits |= std::uint64_t{simd::mask(digit)} << shift;
    stretch |= std::uint64_t{simd::mask(digit | simd::equal(bytes, ' ') | simd::equal(bytes, '-'))} << shift;
  };
  // Whether a stretch reaching into the block may hold a card's first 12 digits.
  const auto may_start = [&] {
    // Bit k: 12 stretch bytes from block + k on. A stretch with 12 digits is at least that long.
    const std::uint64_t two = stretch & (stretch >> 1), four = two & (two >> 2), eight = four & (four >> 4);
    if (((eight & (four >> 8)) & 0xFFFF) == 0) return false;
    for (unsigned i = 0; i < 16;) {
      const std::uint64_t rest = stretch >> i;
      if ((rest & 1) == 0) {
        i += static_cast<unsigned>(std::countr_zero(rest));
        continue;
      }
      const auto length = static_cast<unsigned>(std::countr_one(rest));
      if (i + length >= 64) return true;
      if (std::popcount((digits >> i) & ((std::uint64_t{1} << length) - 1)) >= 12) return true;
      i += length;
    }
    return false;
  };
  if (block + 64 <= text.size()) {
    for (unsigned k = 0; k < 4; ++k) take(block + 16 * k, 16 * k);
    while (!may_start()) {
      block += 16;
      if (block + 64 > text.size()) break;
      digits >>= 16;
      stretch >>= 16;
      take(block + 48, 48);
    }
  }
  std::size_t q = block;
  while (q > p && (is_digit(text[q - 1]) ||
                   (q >= p + 2 && joiner(text[q - 1]) && is_digit(text[q - 2]) && q < text.size() && is_digit(text[q]))))
    --q;
  return q;
#else
  return block;
#endif
}

}  // namespace

void detect(std::string_view text, Candidates& out) {
  std::vector<Group> groups;
  std::size_t p = internal::find_byte<internal::DigitByte>(text, next_dense(text, 0));
  while (p < text.size()) {
    if (!internal::start_boundary(text, p)) {
      while (p < text.size() && is_alnum(text[p])) ++p;
      p = internal::find_byte<internal::DigitByte>(text, next_dense(text, p));
      continue;
    }
    // The run: digit groups joined by one space or one "-".
    groups.clear();
    std::size_t q = p;
    std::size_t digits = 0;
    while (true) {
      const std::size_t start = q;
      while (q < text.size() && is_digit(text[q])) ++q;
      groups.push_back({start, q});
      digits += q - start;
      if (q + 1 < text.size() && (text[q] == ' ' || text[q] == '-') && is_digit(text[q + 1])) {
        ++q;
        continue;
      }
      break;
    }
    const std::size_t end = q;
    // A run glued to a letter, or a single group that continues a decimal number, is no card.
    const bool glued = end < text.size() && internal::is_alpha(text[end]);
    const bool decimal = groups.size() == 1 && p >= 2 && (text[p - 1] == ',' || text[p - 1] == '.') &&
                         is_digit(text[p - 2]);
    // Most runs are dates, times and counts, far too short for a card.
    if (digits >= 12 && !glued && !decimal) segment(text, groups, out);
    p = internal::find_byte<internal::DigitByte>(text, next_dense(text, end));
  }
}

}  // namespace quilbay::detectors::payment_card
