// Dates the catalog's date rule leaves out: ISO 8601 dates with a time of day
// ("2021-05-21T13:45:00Z", "2021-05-21 13:45:00.123+02:00"), reported with the time, and day-first
// dotted dates ("21.05.2021", "1.5.2021"). Every part must name a real day and time; version
// numbers and dotted quads are kept out by refusing a dotted date inside a longer dotted number.
#include <bit>
#include <string>

#include "detectors/byte_search.h"
#include "detectors/number_checks.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::timestamp {
namespace {

using internal::is_alnum;
using internal::is_digit;

// Both forms are found from their separators, which a vector search skips to; each is then read
// by hand. Where an optional part is incomplete ("13:45:0") it is left out, and the boundary test
// after the whole decides.

[[nodiscard]] bool digits_at(std::string_view text, std::size_t pos, std::size_t count) noexcept {
  if (pos + count > text.size()) return false;
  for (std::size_t k = 0; k < count; ++k)
    if (!is_digit(text[pos + k])) return false;
  return true;
}

[[nodiscard]] int number(std::string_view digits) noexcept {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// Hours 00..23 (24 only as 24:00), minutes 00..59, seconds 00..60 (a leap second), and an offset
// of at most 23:59.
[[nodiscard]] bool time_valid(std::string_view time) noexcept {
  const int hour = number(time.substr(0, 2));
  const int minute = number(time.substr(3, 2));
  if (hour > 24 || minute > 59 || (hour == 24 && minute != 0)) return false;
  std::size_t k = 5;
  if (k < time.size() && time[k] == ':') {
    if (number(time.substr(k + 1, 2)) > 60) return false;
    k += 3;
    if (k < time.size() && (time[k] == '.' || time[k] == ',')) {
      ++k;
      while (k < time.size() && is_digit(time[k])) ++k;
    }
  }
  if (k < time.size() && (time[k] == '+' || time[k] == '-')) {
    if (number(time.substr(k + 1, 2)) > 23) return false;
    const std::string_view minutes = time.substr(k + 3);
    if (!minutes.empty() && number(minutes.substr(minutes.size() - 2)) > 59) return false;
  }
  return true;
}

// The end of an ISO 8601 date and time whose first "-" is at `dash` (the year before it), or 0:
// YYYY-MM-DD, "T", "t" or a space, hh:mm, optionally :ss with a fraction of 1 to 9 digits after
// "." or ",", optionally "Z", "z" or an offset +hh, +hhmm or +hh:mm.
[[nodiscard]] std::size_t iso_end(std::string_view text, std::size_t dash) noexcept {
  const std::size_t start = dash - 4;
  if (!digits_at(text, start, 4) || !digits_at(text, dash + 1, 2) || dash + 3 >= text.size() ||
      text[dash + 3] != '-' || !digits_at(text, dash + 4, 2) || dash + 6 >= text.size())
    return 0;
  const char t = text[dash + 6];
  if (t != 'T' && t != 't' && t != ' ') return 0;
  std::size_t k = dash + 7;
  if (!digits_at(text, k, 2) || k + 2 >= text.size() || text[k + 2] != ':' || !digits_at(text, k + 3, 2)) return 0;
  k += 5;
  if (k < text.size() && text[k] == ':' && digits_at(text, k + 1, 2)) {
    k += 3;
    if (k + 1 < text.size() && (text[k] == '.' || text[k] == ',') && is_digit(text[k + 1])) {
      std::size_t end = k + 1;
      while (end < text.size() && end - k - 1 < 9 && is_digit(text[end])) ++end;
      k = end;
    }
  }
  if (k < text.size() && (text[k] == 'Z' || text[k] == 'z')) {
    ++k;
  } else if (k < text.size() && (text[k] == '+' || text[k] == '-') && digits_at(text, k + 1, 2)) {
    k += 3;
    if (digits_at(text, k, 2)) k += 2;
    else if (k < text.size() && text[k] == ':' && digits_at(text, k + 1, 2)) k += 3;
  }
  return k;
}

void iso_at(std::string_view text, std::size_t dash, Candidates& out) {
  if (dash < 4) return;
  const std::size_t start = dash - 4;
  const std::size_t end = iso_end(text, dash);
  if (end == 0 || !internal::start_boundary(text, start) || !internal::end_boundary(text, end)) return;
  if (start > 0 && (text[start - 1] == '-' || text[start - 1] == '.')) return;
  const std::string_view match = text.substr(start, end - start);
  if (!internal::calendar_date_valid(number(match.substr(0, 4)), number(match.substr(5, 2)),
                                     number(match.substr(8, 2))) ||
      !time_valid(match.substr(11)))
    return;
  out.push_back({start, end, Label::DATE, Rule::iso_timestamp});
}

[[nodiscard]] bool dotted_number_before(std::string_view text, std::size_t start) noexcept {
  return start >= 2 && text[start - 1] == '.' && is_digit(text[start - 2]);
}

[[nodiscard]] bool dotted_number_after(std::string_view text, std::size_t end) noexcept {
  return end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1]);
}

// A dotted date whose first "." is at `dot`: one or two digits before it, one or two after, a
// second "." and exactly four digits.
void dotted_at(std::string_view text, std::size_t dot, Candidates& out) {
  if (dot == 0 || !is_digit(text[dot - 1])) return;
  const std::size_t start = dot >= 2 && is_digit(text[dot - 2]) ? dot - 2 : dot - 1;
  std::size_t second = dot + 1;
  while (second < text.size() && second - dot - 1 < 2 && is_digit(text[second])) ++second;
  if (second == dot + 1 || second >= text.size() || text[second] != '.' || !digits_at(text, second + 1, 4)) return;
  const std::size_t end = second + 5;
  if (!internal::start_boundary(text, start) || !internal::end_boundary(text, end)) return;
  if (dotted_number_before(text, start) || dotted_number_after(text, end)) return;
  const int day = number(text.substr(start, dot - start));
  const int month = number(text.substr(dot + 1, second - dot - 1));
  const int year = number(text.substr(second + 1, 4));
  if (internal::calendar_date_valid(year, month, day)) out.push_back({start, end, Label::DATE, Rule::dotted_date});
}

}  // namespace

void detect(std::string_view text, Candidates& out) {
  // Each date is found at its first separator, which has a digit on either side; sixteen
  // positions are tested at once. The digits before it are too few to hold another date.
  using Separator = internal::ByteIn<'-', '.'>;
  const auto at = [&](std::size_t p) {
    if (text[p] == '-') iso_at(text, p, out);
    else dotted_at(text, p, out);
  };
  const std::size_t n = text.size();
  std::size_t p = 1;
#if defined(__SSE2__)
  namespace simd = internal::simd;
  for (; p + 17 <= n; p += 16) {
    const __m128i around = _mm_and_si128(simd::digit(simd::load(text.data() + p - 1)),
                                         simd::digit(simd::load(text.data() + p + 1)));
    for (unsigned m = simd::mask(_mm_and_si128(Separator::test(simd::load(text.data() + p)), around)); m != 0;
         m &= m - 1)
      at(p + static_cast<std::size_t>(std::countr_zero(m)));
  }
#endif
  for (; p + 1 < n; ++p)
    if (Separator::test(text[p]) && is_digit(text[p - 1]) && is_digit(text[p + 1])) at(p);
}

}  // namespace quilbay::detectors::timestamp
