// Phone numbers and e-mail addresses: one compiled pattern each, walked over successive
// non-overlapping matches. E-mail in env and SQL layouts lives in email_context.cpp.
//
// Both walks find the same matches as a plain search with the pattern from each resume point, but
// only call the pattern where they must: the phone walk evaluates the pattern by hand at each place
// a match can start, as long as every character it looks at is ASCII or a known non-digit; the
// e-mail walk looks only around each "@".
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <re2/re2.h>

#include "detectors/byte_search.h"
#include "detectors/contact_patterns.h"
#include "detectors/number_checks.h"
#include "detectors/text_rules.h"
#include "internal/unicode.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace {

// The phone shape counts Unicode digits and separates groups by Unicode white space, "." or "-";
// RE2's \d and \s are ASCII-only, so both are spelled out.
std::string phone_pattern() {
  const std::string digit = R"(\p{Nd})";
  const std::string sep = "[" + std::string(quilbay::internal::UNICODE_SPACE_CLASS) + ".-]";
  // Optional country code 1, area code bare or in parentheses, exchange, line number.
  const std::string north_american = R"((?:\+?1)" + sep + R"(?)?(?:\()" + digit + R"({3}\)|)" + digit + "{3})" +
                                     sep + "?" + digit + "{3}" + sep + "?" + digit + "{4}";
  // "+" and 7..15 digits, each after the first optionally preceded by one separator.
  const std::string international = R"(\+)" + digit + "(?:" + sep + "?" + digit + "){6,14}";
  return "(?:" + north_american + "|" + international + ")";
}

// PHONE_RE evaluated by hand at one start: the end of the match the pattern prefers there, or 0.
// Wherever the pattern offers a choice (an optional separator, "(" or a bare area code) the next
// character allows at most one of the ways on, because separators, digits, "(" and "+" are
// disjoint; the only real alternatives are a leading "1" read as the country code or as the
// first digit of the area code, tried in the pattern's order. So the first success is the match
// RE2 reports. When a character that might be a non-ASCII digit is met, `unsure` is set and the
// answer must not be used: it would need the Unicode digit tables.
class PhoneProbe {
 public:
  explicit PhoneProbe(std::string_view text) noexcept : text_(text) {}

  [[nodiscard]] bool unsure() const noexcept { return unsure_; }

  [[nodiscard]] std::size_t match_at(std::size_t s) noexcept {
    unsure_ = false;
    if (const std::size_t end = north_american(s)) return end;
    return international(s);
  }

 private:
  // (?:\+?1 SEP?)? (?:\( D{3} \) | D{3}) SEP? D{3} SEP? D{4}
  std::size_t north_american(std::size_t s) noexcept {
    std::size_t p = s;
    if (literal(p, '+')) {
      if (!literal(p, '1')) return 0;
      optional_separator(p);
      return area_exchange_line(p);
    }
    if (literal(p, '1')) {
      optional_separator(p);
      if (const std::size_t end = area_exchange_line(p)) return end;
    }
    return area_exchange_line(s);
  }

  std::size_t area_exchange_line(std::size_t p) noexcept {
    if (literal(p, '(')) {
      if (!digits(p, 3) || !literal(p, ')')) return 0;
    } else if (!digits(p, 3)) {
      return 0;
    }
    optional_separator(p);
    if (!digits(p, 3)) return 0;
    optional_separator(p);
    return digits(p, 4) ? p : 0;
  }

  // \+ D (?: SEP? D){6,14}; nothing follows the repetition, so greedy taking is the preferred match.
  std::size_t international(std::size_t s) noexcept {
    std::size_t p = s;
    if (!literal(p, '+') || !digit(p)) return 0;
    int repetitions = 0;
    while (repetitions < 14) {
      std::size_t q = p;
      optional_separator(q);
      if (!digit(q)) break;
      p = q;
      ++repetitions;
    }
    return repetitions >= 6 ? p : 0;
  }

  bool literal(std::size_t& p, char c) noexcept {
    if (p >= text_.size() || text_[p] != c) return false;
    ++p;
    return true;
  }

  bool digit(std::size_t& p) noexcept {
    if (p >= text_.size()) return false;
    const char c = text_[p];
    if (internal::is_digit(c)) {
      ++p;
      return true;
    }
    if (static_cast<unsigned char>(c) >= 0x80 &&
        internal::may_be_decimal_digit(quilbay::internal::decode_utf8(text_, p).codepoint))
      unsure_ = true;
    return false;
  }

  bool digits(std::size_t& p, int count) noexcept {
    for (int k = 0; k < count; ++k)
      if (!digit(p)) return false;
    return true;
  }

  // Unicode white space, "." or "-": an explicit set, decided exactly.
  void optional_separator(std::size_t& p) noexcept {
    if (p >= text_.size()) return;
    const auto c = static_cast<unsigned char>(text_[p]);
    if (c < 0x80) {
      if (c == '.' || c == '-' || c == ' ' || (c >= '\t' && c <= '\r')) ++p;
      return;
    }
    p += quilbay::internal::unicode_space_length(text_, p);
  }

  std::string_view text_;
  bool unsure_ = false;
};

// What a phone match can start with: "+", "(", a digit, or a non-ASCII character (a digit?).
struct PhoneStartByte {
  static bool test(char c) noexcept { return c == '+' || c == '(' || internal::DigitOrNonAsciiByte::test(c); }
#if defined(__SSE2__)
  static __m128i test(__m128i x) noexcept {
    return _mm_or_si128(internal::DigitOrNonAsciiByte::test(x),
                        _mm_or_si128(internal::simd::equal(x, '+'), internal::simd::equal(x, '(')));
  }
#endif
};

// The ASCII separators of the phone pattern: white space, "." and "-".
struct PhoneSeparatorByte {
  static bool test(char c) noexcept { return c == '.' || c == '-' || c == ' ' || (c >= '\t' && c <= '\r'); }
#if defined(__SSE2__)
  static __m128i test(__m128i x) noexcept {
    namespace simd = internal::simd;
    return _mm_or_si128(_mm_or_si128(simd::in_range(x, '\t', '\r'), simd::equal(x, ' ')),
                        _mm_or_si128(simd::equal(x, '.'), simd::equal(x, '-')));
  }
#endif
};

// The bytes of the window that belong to characters which may be decimal digits or are white
// space, or to malformed sequences (decoded as U+FFFD, which may be a digit as far as this test
// knows). Most non-ASCII text holds none: umlauts, quotation marks, dashes, currency signs.
internal::WindowBits live_non_ascii(const internal::Window& w, internal::WindowBits non_ascii) noexcept {
  const std::string_view text = w.text();
  const std::size_t base = w.base();
  internal::WindowBits live{};
  std::size_t covered = base;  // the bytes before here belong to characters already looked at
  const auto look_at = [&](std::size_t pos) {
    const auto d = quilbay::internal::decode_utf8(text, pos);
    covered = pos + d.length;
    if (!internal::may_be_decimal_digit(d.codepoint) && !quilbay::internal::is_unicode_space(d.codepoint)) return;
    for (std::size_t at = std::max(pos, base); at < covered && at < base + 80; ++at) {
      const std::size_t i = at - base;
      (i < 64 ? live.lo : live.hi) |= std::uint64_t{1} << (i % 64);
    }
  };
  if (quilbay::internal::is_continuation_byte(text[base])) {
    // The window begins inside a character, whose lead byte is up to three bytes back.
    std::size_t lead = base;
    while (lead + 3 > base && lead > 0 && quilbay::internal::is_continuation_byte(text[lead])) --lead;
    look_at(lead);
    // A stray continuation byte is a malformed sequence of its own.
    if (covered <= base) look_at(base);
  }
  for (int word = 0; word < 2; ++word) {
    for (std::uint64_t m = word == 0 ? non_ascii.lo : non_ascii.hi; m != 0; m &= m - 1) {
      const std::size_t pos = base + 64 * static_cast<std::size_t>(word) + static_cast<std::size_t>(std::countr_zero(m));
      if (pos >= covered) look_at(pos);
    }
  }
  return live;
}

// Necessary for a phone match at a position, with only ASCII bytes about: a bare area code with
// the exchange and line number after it, each after an optional separator; "(" and three digits; a
// "1" and an optional separator before either; "+" and seven digits each after at most one
// separator, or "+1" before a digit, "(" or separator. Where a non-ASCII byte is near, every
// PhoneStartByte is a candidate: such characters may be digits or separators of several bytes,
// which shift the layout. Only such characters (live_non_ascii) do, and the shape looks at most
// SHAPE_REACH bytes on from a position, so the positions with none of their bytes that far on
// keep the shape.
constexpr int SHAPE_REACH = 13;  // "1", a separator, and a bare area code with 8 digits after it

struct PhoneShape {
  static std::uint64_t candidates(const internal::Window& w) noexcept {
    const auto non_ascii = w.bits<internal::NonAsciiByte>();
    std::uint64_t near_live = 0;
    if ((non_ascii.lo | non_ascii.hi) != 0) {
      // Bit i: a live byte lies in [i, i + SHAPE_REACH].
      internal::WindowBits near = live_non_ascii(w, non_ascii);
      if ((near.lo | near.hi) != 0) {
        near = near | near.shifted(1);  // [i, i + 1]
        near = near | near.shifted(2);  // [i, i + 3]
        near = near | near.shifted(4);  // [i, i + 7]
        near = near | near.shifted(6);  // [i, i + 13]
        static_assert(SHAPE_REACH == 13);
        near_live = w.bits<PhoneStartByte>().lo & near.lo;
      }
    }
    const auto digit = w.bits<internal::DigitByte>();
    if ((digit.lo | digit.hi) == 0) return near_live;
    // Every area code holds three digits in a row; without them only "+" can begin a match.
    const internal::WindowBits run3 = digit & digit.shifted(1) & digit.shifted(2);
    const bool has_run3 = (run3.lo | run3.hi) != 0;
    const std::uint64_t plus_sign = w.bits<internal::ByteIn<'+'>>().lo;
    if (!has_run3 && plus_sign == 0) return near_live;
    const auto open = w.bits<internal::ByteIn<'('>>();
    const auto one = w.bits<internal::ByteIn<'1'>>();
    const auto d = [&](int k) { return digit.ahead(k); };
    // Between the digit groups any byte but a digit stands in for a separator: the layouts it adds
    // are rare and the exact rules turn them down, and the separator class is made only for "+".
    const auto s = [&](int k) { return ~digit.ahead(k); };
    std::uint64_t area = 0;
    std::uint64_t country_code = 0;
    if (has_run3) {
      const internal::WindowBits run4 = run3 & digit.shifted(3);
      const auto line_at = [&](int k) { return run4.ahead(k); };
      const std::uint64_t bare = run3.lo & ((run3.ahead(3) & (line_at(6) | (s(6) & line_at(7)))) |
                                            (s(3) & run3.ahead(4) & (line_at(7) | (s(7) & line_at(8)))));
      const std::uint64_t parenthesised = open.lo & run3.ahead(1);
      area = bare | parenthesised;
      // An area code one or two bytes on; the shapes of the next block are not known here, so the
      // positions whose area code would lie there all count. (Without three digits in a row in the
      // window, no area code begins in it or at the first bytes after the block.)
      const std::uint64_t area_at_1 = (area >> 1) | (std::uint64_t{1} << 63);
      const std::uint64_t area_at_2 = (area >> 2) | (std::uint64_t{3} << 62);
      country_code = one.lo & (area_at_1 | (s(1) & area_at_2));
    }
    std::uint64_t plus = 0;
    if (plus_sign != 0) {
      const auto separator = w.bits<PhoneSeparatorByte>();
      const auto s = [&](int k) { return separator.ahead(k); };
      std::uint64_t international = d(1);
      for (int k = 2; k <= 7; ++k) international &= d(k) | s(k);
      plus = plus_sign & (international | (one.ahead(1) & (d(2) | s(2) | open.ahead(2))));
    }
    return area | country_code | plus | near_live;
  }
};

// Bytes that may belong to the local part of an address (dots included) or to its domain. Every
// byte from 0x80 up is let in: (?i) makes U+017F and U+212A letters.
constexpr std::array<bool, 256> byte_set(std::string_view members) {
  std::array<bool, 256> set{};
  for (int c = 0; c < 256; ++c) set[c] = c >= 0x80 || internal::is_alnum(static_cast<char>(c));
  for (char c : members) set[static_cast<unsigned char>(c)] = true;
  return set;
}
constexpr std::array<bool, 256> LOCAL_PART_BYTE = byte_set("!#$%&'*+/=?^_`{|}~-.");
constexpr std::array<bool, 256> DOMAIN_BYTE = byte_set("-.");

// The earliest s in [from, at) where text[s, at) is a whole local part — atoms of local-part
// characters joined by single dots — or `at` when there is none. REQUIRES: text[from, at) is
// ASCII local-part characters and dots.
std::size_t local_part_start(std::string_view text, std::size_t from, std::size_t at) noexcept {
  if (at == from || text[at - 1] == '.') return at;
  std::size_t s = at - 1;
  while (s > from) {
    if (text[s - 1] != '.') {
      --s;
    } else if (s - 1 > from && text[s - 2] != '.') {
      s -= 2;
    } else {
      break;
    }
  }
  return s;
}

// The domain after the "@" at `at` as EMAIL_RE prefers it, in ASCII text: the end of the match, 0
// when there is none, or SEE_PATTERN for a domain of more labels than are tracked here. Each label
// must run up to the next ".", so the labels are fixed by the text; the pattern takes as many as
// it can and then the longest run of letters as the last label, giving back one label at a time
// while that fails (the last label may then end inside a label it gave back).
constexpr std::size_t SEE_PATTERN = std::string_view::npos;
std::size_t domain_end(std::string_view text, std::size_t at) noexcept {
  constexpr std::size_t MAX_LABELS = 32;
  std::array<std::size_t, MAX_LABELS + 1> after_dot;  // where the last label would start after k labels
  std::size_t labels = 0;
  std::size_t p = at + 1;
  while (true) {
    std::size_t r = p;
    while (r < text.size() && (internal::is_alnum(text[r]) || text[r] == '-')) ++r;
    if (r == p || r - p > 63 || text[p] == '-' || text[r - 1] == '-' || r >= text.size() || text[r] != '.') break;
    if (labels == MAX_LABELS) return SEE_PATTERN;
    after_dot[++labels] = p = r + 1;
  }
  for (std::size_t k = labels; k >= 1; --k) {
    std::size_t e = after_dot[k];
    while (e < text.size() && internal::is_alpha(text[e])) ++e;
    if (e - after_dot[k] >= 2) return e;
  }
  return 0;
}

}  // namespace

namespace internal {

const RE2& phone_re() {
  static const RE2 PHONE_RE(phone_pattern());
  return PHONE_RE;
}

// Local part of dot-separated atoms, "@", dot-terminated domain labels that neither begin nor
// end with "-", and a final label of letters. RE2's (?i) folds by Unicode simple case folding,
// so [A-Z] also takes U+017F and U+212A, as the pattern intends.
const RE2& email_re() {
  static const RE2 EMAIL_RE(
      R"((?i)[A-Z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[A-Z0-9!#$%&'*+/=?^_`{|}~-]+)*@(?:[A-Z0-9](?:[A-Z0-9-]{0,61}[A-Z0-9])?\.)+[A-Z]{2,})");
  return EMAIL_RE;
}

bool phone_numbering_plan(bool international, std::string_view digits) noexcept {
  const auto leads_2_to_9 = [&](std::size_t i) { return digits[i] >= '2' && digits[i] <= '9'; };
  if (international) return digits.size() >= 7 && digits.size() <= 15;
  if (digits.size() == 10) return leads_2_to_9(0) && leads_2_to_9(3);
  if (digits.size() == 11) return digits[0] == '1' && leads_2_to_9(1) && leads_2_to_9(4);
  return false;
}

}  // namespace internal

void detect_phone(std::string_view text, Candidates& out) {
  const re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece match;
  PhoneProbe probe(text);
  internal::ShapeStarts<PhoneShape> starts(text);
  std::size_t pos = 0;
  // Each pass looks for the leftmost match from `pos`: the first place a match can start where
  // one does.
  while ((pos = starts.next(pos)) < text.size()) {
    const std::size_t s = pos;
    std::size_t e = 0;
    const auto lead = static_cast<unsigned char>(text[s]);
    if (lead >= 0x80) {
      // Only a non-ASCII digit can start a match here, and they are rare: the pattern decides.
      const auto decoded = quilbay::internal::decode_utf8(text, s);
      if ((lead & 0xC0) == 0x80 || !internal::may_be_decimal_digit(decoded.codepoint)) {
        pos = s + ((lead & 0xC0) == 0x80 ? 1 : decoded.length);
        continue;
      }
      if (internal::phone_re().Match(whole, s, text.size(), RE2::ANCHOR_START, &match, 1)) e = s + match.size();
    } else {
      e = probe.match_at(s);
      if (probe.unsure())
        e = internal::phone_re().Match(whole, s, text.size(), RE2::ANCHOR_START, &match, 1) ? s + match.size() : 0;
    }
    if (e == 0) {
      ++pos;
      continue;
    }
    pos = e;
    if (!internal::start_boundary(text, s) || !internal::end_boundary(text, e)) continue;
    // Non-ASCII digits satisfy the pattern but are not dialable, so only ASCII ones count. A match
    // holds at most 15 digits.
    std::array<char, 16> digits;
    std::size_t n = 0;
    for (std::size_t k = s; k < e; ++k)
      if (internal::is_digit(text[k]) && n < digits.size()) digits[n++] = text[k];
    if (internal::phone_numbering_plan(text[s] == '+', std::string_view(digits.data(), n)))
      out.push_back({s, e, Label::PHONE});
  }
}

void detect_email(std::string_view text, Candidates& out) {
  const re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece match;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = text.find('@', pos);
    if (at == std::string_view::npos) return;
    // Neither part of an address holds "@", so a match that starts at or after `pos` and not after
    // `at` holds this "@", with its local part a run of local-part bytes ending here and its domain
    // a run of domain bytes after it. Such a match starts where a whole local part does, and its
    // domain is matched the same way whatever the start; so the leftmost match from `pos` is the
    // anchored match at the earliest local part, and without it there is none up to `at`.
    std::size_t from = at;
    bool ascii = true;
    while (from > pos && LOCAL_PART_BYTE[static_cast<unsigned char>(text[from - 1])]) {
      --from;
      ascii = ascii && static_cast<unsigned char>(text[from]) < 0x80;
    }
    std::size_t to = at + 1;
    while (to < text.size() && DOMAIN_BYTE[static_cast<unsigned char>(text[to])]) {
      ascii = ascii && static_cast<unsigned char>(text[to]) < 0x80;
      ++to;
    }
    std::size_t s = from, e = 0;
    if (ascii) {
      s = local_part_start(text, from, at);
      if (s < at) e = domain_end(text, at);
      if (e == SEE_PATTERN)
        e = internal::email_re().Match(whole, s, to, RE2::ANCHOR_START, &match, 1) ? s + match.size() : 0;
    } else if (internal::email_re().Match(whole, from, to, RE2::UNANCHORED, &match, 1)) {
      // With non-ASCII bytes about, case folding decides what is a letter: the pattern searches
      // the whole stretch itself.
      s = internal::offset_in(text, match);
      e = s + match.size();
    }
    if (e != 0) {
      out.push_back({s, e, Label::EMAIL});
      pos = e;
    } else {
      pos = at + 1;
    }
  }
}

}  // namespace quilbay::detectors
