// Check-digit functions; see checksums.h for what each accepts.
#include "detectors/checksums.h"

#include <array>
#include <cstdint>

#include "detectors/text_rules.h"

namespace quilbay::detectors::checksums {
namespace {

using internal::is_alnum;
using internal::is_alpha;
using internal::is_digit;

// `length` counts the whole IBAN, including the country code and the two check digits, because
// iban_valid compares it with iban.size(). `country` must be in upper case, as the lookup folds
// its input that way.
struct IbanLength {
  std::string_view country;
  std::size_t length;
};

// The lengths of the ISO 13616 registry, by country code.
constexpr std::array<IbanLength, 89> IBAN_LENGTHS = {{
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22}, {"BH", 22},
    {"BI", 27}, {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24}, {"DE", 22}, {"DJ", 27},
    {"DK", 18}, {"DO", 28}, {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18}, {"FK", 18}, {"FO", 18}, {"FR", 27},
    {"GB", 22}, {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27}, {"GT", 28}, {"HN", 28}, {"HR", 21}, {"HU", 28},
    {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26}, {"IT", 27}, {"JO", 30}, {"KW", 30}, {"KZ", 20}, {"LB", 28},
    {"LC", 32}, {"LI", 21}, {"LT", 20}, {"LU", 20}, {"LV", 21}, {"LY", 25}, {"MC", 27}, {"MD", 24}, {"ME", 22},
    {"MK", 19}, {"MN", 20}, {"MR", 27}, {"MT", 31}, {"MU", 30}, {"NI", 28}, {"NL", 18}, {"NO", 15}, {"OM", 23},
    {"PK", 24}, {"PL", 28}, {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"RU", 33}, {"SA", 24},
    {"SC", 31}, {"SD", 18}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"SO", 23}, {"ST", 25}, {"SV", 28},
    {"TL", 23}, {"TN", 24}, {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20}, {"YE", 30},
}};

[[nodiscard]] constexpr char upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// 0..35 for a digit or letter of either case.
[[nodiscard]] constexpr int base36(char c) noexcept { return is_digit(c) ? c - '0' : upper(c) - 'A' + 10; }

// True for an empty view, so each caller tests the size or emptiness first.
[[nodiscard]] bool all_digits(std::string_view s) noexcept {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// Upper case only, since the lookup does not fold. icao_check_digit takes all of A-Z and "<", so
// this set is what narrows a passport number.
constexpr std::string_view PASSPORT_LETTERS = "CFGHJKLMNPRTVWXYZ";

}  // namespace

bool iban_valid(std::string_view iban) noexcept {
  // The size test comes first because the four reads after it need those bytes to exist.
  if (iban.size() < 5 || !is_alpha(iban[0]) || !is_alpha(iban[1]) || !is_digit(iban[2]) || !is_digit(iban[3]))
    return false;
  // The array has no terminating NUL, so the view built from it below is given its length of 2.
  const char country[2] = {upper(iban[0]), upper(iban[1])};
  bool registered = false;
  for (const auto& row : IBAN_LENGTHS)
    if (row.country == std::string_view(country, 2)) registered = row.length == iban.size();
  if (!registered) return false;
  // The four leading characters move to the end; letters count as two digits, so the remainder
  // is folded in one or two decimal digits at a time.
  std::uint32_t remainder = 0;
  for (std::size_t k = 0; k < iban.size(); ++k) {
    // Starts at the fifth character and wraps round to the first four at the end, without making a
    // copy.
    const char c = iban[(k + 4) % iban.size()];
    if (!is_alnum(c)) return false;
    const int value = base36(c);
    // A letter shifts the remainder by two decimal places, a digit by one: "GB" gives 16, then (16
    // * 100 + 11) % 97 = 59. The remainder stays below 97, so the product cannot overflow.
    remainder = (remainder * (value >= 10 ? 100 : 10) + static_cast<std::uint32_t>(value)) % 97;
  }
  return remainder == 1;
}

std::optional<int> mod11_10_check_digit(std::string_view digits) noexcept {
  if (digits.empty() || !all_digits(digits)) return std::nullopt;
  // `product` stays in 1..10: `sum` is never 0 after the replacement, and twice a number in 1..10
  // is no multiple of 11. The check is therefore 1..10, with 10 written as 0. For "1", sum is 1,
  // product 2 and the check digit 9; for "6", product is 1 and the check 10 becomes 0.
  int product = 10;
  for (char c : digits) {
    int sum = (c - '0' + product) % 10;
    if (sum == 0) sum = 10;
    product = (2 * sum) % 11;
  }
  const int check = 11 - product;
  return check == 10 ? 0 : check;
}

bool de_tax_id_valid(std::string_view digits) noexcept {
  if (digits.size() != 11 || !all_digits(digits) || digits[0] == '0') return false;
  std::array<int, 10> counts{};
  // Only the first ten digits are counted; the eleventh is the check digit and may repeat any of
  // them.
  for (std::size_t k = 0; k < 10; ++k) ++counts[static_cast<std::size_t>(digits[k] - '0')];
  int repeated = 0;
  for (std::size_t d = 0; d < counts.size(); ++d) {
    if (counts[d] > 3) return false;
    if (counts[d] < 2) continue;
    ++repeated;
    // Three equal digits pass only when they are not all adjacent: 1121345678 gets through here,
    // 1112345678 does not.
    if (counts[d] == 3)
      for (std::size_t k = 0; k + 2 < 10; ++k)
        if (digits[k] - '0' == static_cast<int>(d) && digits[k + 1] == digits[k] && digits[k + 2] == digits[k])
          return false;
  }
  // This also rejects ten different digits, where nothing repeats.
  if (repeated != 1) return false;
  return mod11_10_check_digit(digits.substr(0, 10)) == digits[10] - '0';
}

bool de_vat_id_valid(std::string_view digits) noexcept {
  if (digits.size() != 9 || !all_digits(digits)) return false;
  return mod11_10_check_digit(digits.substr(0, 8)) == digits[8] - '0';
}

bool de_pension_number_valid(std::string_view number) noexcept {
  // The size must be tested first: substr(9) throws on a shorter view, which would end the program
  // in a noexcept function.
  if (number.size() != 12 || !all_digits(number.substr(0, 8)) || !is_alpha(number[8]) ||
      !all_digits(number.substr(9)))
    return false;
  const int day = (number[2] - '0') * 10 + (number[3] - '0');
  const int month = (number[4] - '0') * 10 + (number[5] - '0');
  if (day < 1 || day > 31 || month < 1 || month > 12) return false;
  // The position is 1..26 and is split into two digits below, so C gives 0 and 3, and J gives 1
  // and 0. That turns the eleven characters before the check digit into twelve values.
  const int letter = upper(number[8]) - 'A' + 1;
  const int values[12] = {number[0] - '0', number[1] - '0', number[2] - '0', number[3] - '0',
                          number[4] - '0', number[5] - '0', number[6] - '0', number[7] - '0',
                          letter / 10,     letter % 10,     number[9] - '0', number[10] - '0'};
  constexpr int WEIGHTS[12] = {2, 1, 2, 5, 7, 1, 2, 1, 2, 1, 2, 1};
  int sum = 0;
  for (int k = 0; k < 12; ++k) {
    const int product = values[k] * WEIGHTS[k];
    // A product is at most 9 * 7 = 63, so tens plus units is its full digit sum: 8 * 7 = 56 adds
    // 11.
    sum += product / 10 + product % 10;
  }
  return sum % 10 == number[11] - '0';
}

std::optional<int> icao_check_digit(std::string_view field) noexcept {
  if (field.empty()) return std::nullopt;
  constexpr int WEIGHTS[3] = {7, 3, 1};
  int sum = 0;
  for (std::size_t k = 0; k < field.size(); ++k) {
    const char c = field[k];
    int value;
    if (is_digit(c)) value = c - '0';
    else if (c >= 'A' && c <= 'Z') value = c - 'A' + 10;
    else if (c == '<') value = 0;
    else return std::nullopt;
    // The weight follows the position, so "<" adds nothing but still uses up its turn. "AB2" gives
    // 10 * 7 + 11 * 3 + 2 * 1 = 105, check digit 5.
    sum += value * WEIGHTS[k % 3];
  }
  return sum % 10;
}

bool de_passport_number_valid(std::string_view number) noexcept {
  if (number.size() != 10 || !is_digit(number[9])) return false;
  for (char c : number.substr(0, 9))
    if (!is_digit(c) && PASSPORT_LETTERS.find(c) == std::string_view::npos) return false;
  return icao_check_digit(number.substr(0, 9)) == number[9] - '0';
}

}  // namespace quilbay::detectors::checksums
