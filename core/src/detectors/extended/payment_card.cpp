// Payment cards the catalog's card rule leaves out: the issuers it does not know (JCB, Diners
// Club, Maestro, UnionPay outside the Discover range) and cards written one after the other in a
// single run of digit groups ("4111 1111 1111 1111 5555 5555 5555 4444"), which the catalog
// reads as one number of too many digits. Every card must pass Luhn.
#include <array>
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
// its start, so a 16-byte block whose 48 bytes from its start hold fewer than 12 digits starts
// no card, and is passed over 16 bytes at a time. From the first block that may, the search
// steps back to the start of a run that reaches into it, which the skipped blocks did not see.
[[nodiscard]] std::size_t next_dense(std::string_view text, std::size_t p) noexcept {
#if defined(__SSE2__)
  // Each digit compares as -1; subtracting the three comparisons from zero counts 0 to 3 digits per
  // byte lane, and the two sums of absolute differences add the lanes up.
  const auto digits = [&](std::size_t at) {
    const auto digit = [&](std::size_t k) { return internal::simd::digit(internal::simd::load(text.data() + k)); };
    const __m128i zero = _mm_setzero_si128();
    const __m128i lanes = _mm_sub_epi8(_mm_sub_epi8(_mm_sub_epi8(zero, digit(at)), digit(at + 16)), digit(at + 32));
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
  };
  std::size_t block = p;
  while (block + 48 <= text.size() && digits(block) < 12) block += 16;
  std::size_t q = block;
  while (q > p && (is_digit(text[q - 1]) ||
                   (q >= p + 2 && joiner(text[q - 1]) && is_digit(text[q - 2]) && q < text.size() && is_digit(text[q]))))
    --q;
  return q;
#else
  return p;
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
