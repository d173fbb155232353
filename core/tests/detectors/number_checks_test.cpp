// The pure checks behind the card and date detectors, at the edges of their tables: issuer prefix
// ranges, Luhn, Gregorian month lengths. The detectors' own behaviour is tested through scan in
// tests/test_detectors_contact.py.
#include "detectors/number_checks.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quilbay::detectors::internal {
namespace {

struct IssuerCase {
  std::string_view digits;
  bool known;
};

TEST(NumberChecks, CardIssuerPrefixes) {
  const IssuerCase cases[] = {
      // 2-series: first four digits 2221..2720.
      {"2220990000000000", false},
      {"2221000000000000", true},
      {"2720990000000000", true},
      {"2721000000000000", false},
      // 3: only 34 and 37.
      {"340000000000000", true},
      {"370000000000000", true},
      {"350000000000000", false},
      {"380000000000000", false},
      // 4: any.
      {"4000000000000", true},
      // 5: 51..55.
      {"5000000000000000", false},
      {"5100000000000000", true},
      {"5500000000000000", true},
      {"5600000000000000", false},
      // 6: 6011, 622126..622925, 644..649, 65.
      {"6011000000000000", true},
      {"6012000000000000", false},
      {"6221250000000000", false},
      {"6221260000000000", true},
      {"6229250000000000", true},
      {"6229260000000000", false},
      {"6430000000000000", false},
      {"6440000000000000", true},
      {"6490000000000000", true},
      {"6500000000000000", true},
      {"6600000000000000", false},
      // Other first digits.
      {"1000000000000000", false},
      {"7000000000000000", false},
      {"9000000000000000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(card_issuer_known(c.digits), c.known) << c.digits;
}

TEST(NumberChecks, Luhn) {
  for (std::string_view valid : {"4111111111111111", "378282246310005", "6011000000000004", "4000000000000000006", "59"})
    EXPECT_TRUE(luhn_valid(valid)) << valid;
  // A changed digit, swapped neighbours, an inserted digit, and "50", which passes only if the
  // doubled 5 counts as 10 instead of 1.
  for (std::string_view invalid : {"4111111111111112", "1411111111111111", "3782822463100005", "50"})
    EXPECT_FALSE(luhn_valid(invalid)) << invalid;
}

struct DateCase {
  int year, month, day;
  bool valid;
};

TEST(NumberChecks, CalendarDates) {
  const DateCase cases[] = {
      // Leap years: every fourth, not centuries, but every fourth century.
      {2024, 2, 29, true},
      {2023, 2, 29, false},
      {2023, 2, 28, true},
      {1900, 2, 29, false},
      {2000, 2, 29, true},
      {2024, 2, 30, false},
      // Thirty and thirty-one day months.
      {2024, 4, 30, true},
      {2024, 4, 31, false},
      {2024, 9, 31, false},
      {2024, 11, 31, false},
      {2024, 12, 31, true},
      {2024, 7, 31, true},
      {2024, 8, 31, true},
      // Range limits.
      {2024, 1, 0, false},
      {2024, 0, 1, false},
      {2024, 13, 1, false},
      {999, 1, 1, false},
      {1000, 1, 1, true},
      {9999, 12, 31, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(calendar_date_valid(c.year, c.month, c.day), c.valid) << c.year << "-" << c.month << "-" << c.day;
}

}  // namespace
}  // namespace quilbay::detectors::internal
