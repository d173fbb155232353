// US social security numbers and payment card numbers: single-pass byte scanners, no patterns.
// Dates, ZIP codes and IP addresses have their own files.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "detectors/byte_search.h"
#include "detectors/number_checks.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace {

bool all_digits(std::string_view text, std::size_t from, std::size_t to) noexcept {
  for (std::size_t i = from; i < to; ++i)
    if (!internal::is_digit(text[i])) return false;
  return true;
}

// Value of the ASCII digits text[from, to).
int number_at(std::string_view text, std::size_t from, std::size_t to) noexcept {
  int value = 0;
  for (std::size_t i = from; i < to; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// The SSN at `i` ("AAA-GG-SSSS" or nine bare digits), or 0 when there is none.
std::size_t ssn_end(std::string_view text, std::size_t i) noexcept {
  const std::size_t n = text.size();
  std::size_t group_at = 0, serial_at = 0, end = 0;
  if (n - i >= 11 && text[i + 3] == '-' && text[i + 6] == '-' && all_digits(text, i, i + 3) &&
      all_digits(text, i + 4, i + 6) && all_digits(text, i + 7, i + 11)) {
    group_at = i + 4, serial_at = i + 7, end = i + 11;
  } else if (n - i >= 9 && all_digits(text, i, i + 9)) {
    group_at = i + 3, serial_at = i + 5, end = i + 9;
  } else {
    return 0;
  }
  if (!internal::end_boundary(text, end)) return 0;
  const int area = number_at(text, i, i + 3);
  if (area == 0 || area == 666 || area > 899) return 0;
  if (number_at(text, group_at, group_at + 2) == 0) return 0;
  if (number_at(text, serial_at, serial_at + 4) == 0) return 0;
  return end;
}

constexpr std::size_t MAX_CARD_DIGITS = 19;

// The card number starting at `p`, or 0 when there is none.
std::size_t card_end(std::string_view text, std::size_t p) noexcept {
  std::array<char, MAX_CARD_DIGITS> buffer;
  std::size_t count = 0;
  std::size_t end = p;
  bool after_digit = false;
  for (std::size_t i = p; i < text.size(); ++i) {
    const char c = text[i];
    if (internal::is_digit(c)) {
      if (count == MAX_CARD_DIGITS) break;
      buffer[count++] = c;
      end = i + 1;
      after_digit = true;
    } else if ((c == ' ' || c == '-') && after_digit) {
      after_digit = false;
    } else {
      break;
    }
  }
  if (!internal::end_boundary(text, end)) return 0;
  // Digits right after "1." or "1," without grouping are the tail of a decimal or grouped number.
  if (p >= 2 && (text[p - 1] == ',' || text[p - 1] == '.') && internal::is_digit(text[p - 2]) && end - p == count)
    return 0;
  if (count < 13) return 0;
  const std::string_view digits(buffer.data(), count);
  if (!internal::card_issuer_known(digits) || !internal::luhn_valid(digits)) return 0;
  return end;
}

// Necessary for ssn_end: "DDD-DD-DDDD" or nine digits, at a start boundary. (The dashed form is
// tried first; where it does not fit, the plain one is, and either needs an end boundary.) Any
// byte but a letter or digit stands in for the dashes, so no class of its own is made for them;
// the exact rules turn down the rest.
struct SsnShape {
  static std::uint64_t candidates(const internal::Window& w) noexcept {
    const auto digit = w.bits<internal::DigitByte>();
    const auto d = [&](int k) { return digit.ahead(k); };
    // Every layout starts with three digits.
    const std::uint64_t three = d(0) & d(1) & d(2);
    if (three == 0) return 0;
    const auto word = w.bits<internal::AlnumByte>();
    const auto h = [&](int k) { return ~word.ahead(k); };
    const std::uint64_t dashed = h(3) & d(4) & d(5) & h(6) & d(7) & d(8) & d(9) & d(10) & ~word.ahead(11);
    const std::uint64_t plain = d(3) & d(4) & d(5) & d(6) & d(7) & d(8) & ~word.ahead(9);
    return w.start_boundaries(word.lo) & three & (dashed | plain);
  }
};

// Necessary for card_end: the span holds at least 13 digits and nothing but digits and single
// separators, so it begins with a digit and its first 13 bytes are digits, spaces or "-".
struct CardShape {
  static std::uint64_t candidates(const internal::Window& w) noexcept {
    const auto digit = w.bits<internal::DigitByte>();
    if (digit.lo == 0) return 0;
    internal::WindowBits run = digit | w.bits<internal::ByteIn<' ', '-'>>();
    // Bit i: bytes i to i + 11 are all digits or separators, by doubling over the whole window
    // (a start's 13 bytes reach 12 bytes on, well inside its 80).
    run = run & run.shifted(1);  // 2
    const internal::WindowBits four = run & run.shifted(2);
    run = four & four.shifted(4);  // 8
    run = run & four.shifted(8);  // 12
    return w.start_boundaries() & digit.lo & run.ahead(1);
  }
};

}  // namespace

namespace internal {

bool card_issuer_known(std::string_view d) noexcept {
  if (d.size() < 6) return false;
  const auto prefix = [&](std::size_t length) { return number_at(d, 0, length); };
  switch (d[0]) {
    case '2':
      return prefix(4) >= 2221 && prefix(4) <= 2720;
    case '3':
      return d[1] == '4' || d[1] == '7';
    case '4':
      return true;
    case '5':
      return d[1] >= '1' && d[1] <= '5';
    case '6':
      return prefix(4) == 6011 || (prefix(6) >= 622126 && prefix(6) <= 622925) ||
             (d[1] == '4' && d[2] >= '4' && d[2] <= '9') || d[1] == '5';
    default:
      return false;
  }
}

bool luhn_valid(std::string_view digits) noexcept {
  int sum = 0;
  bool doubled = false;
  for (std::size_t i = digits.size(); i-- > 0;) {
    int d = digits[i] - '0';
    if (doubled && (d *= 2) > 9) d -= 9;
    sum += d;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

}  // namespace internal

void detect_ssn(std::string_view text, Candidates& out) {
  internal::ShapeStarts<SsnShape> starts(text);
  std::size_t i = starts.next(0);
  while (i < text.size()) {
    if (const std::size_t end = ssn_end(text, i)) {
      out.push_back({i, end, Label::SSN});
      i = starts.next(end);
    } else {
      i = starts.next(i + 1);
    }
  }
}

void detect_credit_card(std::string_view text, Candidates& out) {
  internal::ShapeStarts<CardShape> starts(text);
  std::size_t p = starts.next(0);
  while (p < text.size()) {
    if (const std::size_t end = card_end(text, p)) {
      out.push_back({p, end, Label::CREDIT_CARD});
      p = starts.next(end);
    } else {
      p = starts.next(p + 1);
    }
  }
}

}  // namespace quilbay::detectors
