// Calendar dates in four layouts: YYYY-MM-DD, MM/DD/YYYY, MM-DD-YYYY and "Month D, YYYY".
// A single-pass byte scanner; no patterns.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "detectors/byte_search.h"
#include "detectors/number_checks.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace {

struct MonthName {
  std::string_view name;
  int month;
};

// Full names before their abbreviations, so "march" is tried before "mar".
constexpr std::array<MonthName, 23> MONTH_NAMES = {{
    {"january", 1},   {"jan", 1},  {"february", 2}, {"feb", 2},  {"march", 3},     {"mar", 3},
    {"april", 4},     {"apr", 4},  {"may", 5},      {"june", 6}, {"jun", 6},       {"july", 7},
    {"jul", 7},       {"august", 8}, {"aug", 8},    {"september", 9}, {"sep", 9},  {"october", 10},
    {"oct", 10},      {"november", 11}, {"nov", 11}, {"december", 12}, {"dec", 12},
}};

// Value of text[from, from + length) if those bytes exist and are all ASCII digits, else -1.
int digits_at(std::string_view text, std::size_t from, std::size_t length) noexcept {
  if (from > text.size() || text.size() - from < length) return -1;
  int value = 0;
  for (std::size_t i = from; i < from + length; ++i) {
    if (!internal::is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

struct Parsed {
  int year = 0, month = 0, day = 0;
  std::size_t end = 0;  // 0: no date here
};

Parsed numeric_form(std::string_view text, std::size_t i) noexcept {
  if (text.size() - i < 10) return {};
  if (text[i + 4] == '-' && text[i + 7] == '-') {
    const int year = digits_at(text, i, 4), month = digits_at(text, i + 5, 2), day = digits_at(text, i + 8, 2);
    if (year < 0 || month < 0 || day < 0) return {};
    return {year, month, day, i + 10};
  }
  const char sep = text[i + 2];
  if ((sep == '/' || sep == '-') && text[i + 5] == sep) {
    const int month = digits_at(text, i, 2), day = digits_at(text, i + 3, 2), year = digits_at(text, i + 6, 4);
    if (year < 0 || month < 0 || day < 0) return {};
    return {year, month, day, i + 10};
  }
  return {};
}

// For each letter a-z, the month names that begin with it, as bits over MONTH_NAMES. Walking the
// bits in order tries the names in table order, as a walk over the whole table would.
constexpr std::array<std::uint32_t, 26> NAMES_BY_INITIAL = [] {
  std::array<std::uint32_t, 26> table{};
  for (std::size_t k = 0; k < MONTH_NAMES.size(); ++k) table[MONTH_NAMES[k].name[0] - 'a'] |= std::uint32_t{1} << k;
  return table;
}();

Parsed month_name_form(std::string_view text, std::size_t i) noexcept {
  if (!internal::is_alpha(text[i])) return {};
  const std::string_view rest = text.substr(i);
  for (std::uint32_t names = NAMES_BY_INITIAL[internal::ascii_lower(rest[0]) - 'a']; names != 0; names &= names - 1) {
    const auto& [name, month] = MONTH_NAMES[std::countr_zero(names)];
    if (rest.size() < name.size() || !internal::iequals_ascii(rest.substr(0, name.size()), name)) continue;
    std::size_t p = i + name.size();
    if (p < text.size() && internal::is_alpha(text[p])) continue;
    // The first name that fits decides; no later name is tried after this point.
    if (p >= text.size() || text[p] != ' ') return {};
    ++p;
    std::size_t day_digits = 0;
    int day = 0;
    while (p < text.size() && internal::is_digit(text[p]) && day_digits < 3) {
      day = day * 10 + (text[p] - '0');
      ++p, ++day_digits;
    }
    if (day_digits == 0 || day_digits == 3) return {};
    if (p + 1 >= text.size() || text[p] != ',' || text[p + 1] != ' ') return {};
    const int year = digits_at(text, p + 2, 4);
    if (year < 0) return {};
    return {year, month, day, p + 6};
  }
  return {};
}

// Necessary for a date at a start boundary: one of the two numeric layouts with an end boundary
// after it, or three letters (the shortest month name) and, after a name of 3 to 9 letters, a
// space and a digit.
struct DateShape {
  static std::uint64_t candidates(const internal::Window& w) noexcept {
    const auto digit = w.bits<internal::DigitByte>();
    if ((digit.lo | digit.hi) == 0) return 0;  // both forms hold a digit within the window
    const auto letter = w.bits<internal::AlphaByte>();
    // Two digits in a row, over the whole window, so that each pair of a layout is one shift.
    const internal::WindowBits pair = digit & digit.shifted(1);
    const auto dd = [&](int k) { return pair.ahead(k); };
    std::uint64_t numeric = 0;
    // Both numeric layouts start with two digits. Any byte but a letter or digit stands in for
    // their "-" and "/": the few other layouts that lets through are turned down by the exact
    // rules, and no separator class is made.
    if (pair.lo != 0) {
      const auto separator = [&](int k) { return ~(digit.ahead(k) | letter.ahead(k)); };
      const std::uint64_t iso = dd(2) & separator(4) & dd(5) & separator(7) & dd(8);
      const std::uint64_t us = separator(2) & dd(3) & separator(5) & dd(6) & dd(8);
      numeric = pair.lo & (iso | us) & separator(10);
    }
    std::uint64_t named = 0;
    if (const std::uint64_t words = letter.lo & letter.ahead(1) & letter.ahead(2); words != 0) {
      const auto space = w.bits<internal::ByteIn<' '>>();
      if ((space.lo | space.hi) != 0) {
        // A space with a digit after it, over the whole window.
        const internal::WindowBits day = space & digit.shifted(1);
        std::uint64_t day_after_name = 0;
#pragma GCC unroll 7
        for (int length = 3; length <= 9; ++length) day_after_name |= day.ahead(length);
        named = words & day_after_name;
      }
    }
    return w.start_boundaries(digit.lo | letter.lo) & (numeric | named);
  }
};

}  // namespace

namespace internal {

bool calendar_date_valid(int year, int month, int day) noexcept {
  if (year < 1000 || month < 1 || month > 12 || day < 1) return false;
  constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (month == 2 && leap ? 29 : DAYS[month - 1]);
}

}  // namespace internal

void detect_date(std::string_view text, Candidates& out) {
  internal::ShapeStarts<DateShape> starts(text);
  std::size_t i = starts.next(0);
  while (i < text.size()) {
    Parsed date;
    if (internal::is_digit(text[i])) date = numeric_form(text, i);
    if (date.end == 0) date = month_name_form(text, i);
    if (date.end != 0 && internal::end_boundary(text, date.end) &&
        internal::calendar_date_valid(date.year, date.month, date.day)) {
      out.push_back({i, date.end, Label::DATE});
      i = starts.next(date.end);
    } else {
      i = starts.next(i + 1);
    }
  }
}

}  // namespace quilbay::detectors
