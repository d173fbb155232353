// German identifiers: IBAN, VAT id, tax id, pension insurance number, postcode, passport and
// residence permit numbers. Whether they run at all (a German locale) is the registry's decision;
// which of the seven rows run for an entity selection is decided here.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <re2/re2.h>

#include "detectors/byte_search.h"
#include "detectors/german_patterns.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"
#include "quilbay/findings/label.h"

namespace quilbay::detectors::german {
namespace {

// Where a match can begin: `word` in either ASCII case, and, for the rows without a keyword, an
// ASCII digit at one of the offsets digit_from .. digit_to - 1 from there (a separator is one to
// three bytes). Keyword rows allow any run of separators before the value, so they name no digit.
struct Start {
  std::string_view word;
  std::uint8_t digit_from = 0;
  std::uint8_t digit_to = 0;
};

// One row as stored: an optional keyword, the value shape, and every way a match of the two can
// begin. "H" marks a place where a separator may stand; every other letter outside a bracket
// class matches in either ASCII case.
struct Row {
  Label label;
  std::string_view keyword;  // empty: the value stands on its own
  std::string_view value;
  std::array<Start, 4> starts;  // unused entries have an empty word
};

constexpr Row ROWS[] = {
    {Label::DE_IBAN, "", R"(DE[0-9]{2}(?:H?[0-9]{4}){4}H?[0-9]{2})", {{{"de", 2, 3}}}},
    {Label::DE_VAT_ID, "", R"(DE(?:H|-)?[0-9]{9})", {{{"de", 2, 6}}}},
    {Label::DE_TAX_ID,
     R"((?:Steuer(?:H|-)?ID|Steueridentifikationsnummer|Identifikationsnummer|IdNr\.?|Tax(?:H|-)?ID))",
     R"([0-9]{2}H?[0-9]{3}H?[0-9]{3}H?[0-9]{3})",
     {{{"steuer"}, {"identifikationsnummer"}, {"idnr"}, {"tax"}}}},
    {Label::DE_SOCIAL_SECURITY_NUMBER, R"((?:Rentenversicherungsnummer|Sozialversicherungsnummer|RVNR|SVNR))",
     R"([0-9]{2}H?[0-9]{6}H?[A-Za-z]H?[0-9]{3})",
     {{{"rentenversicherungsnummer"}, {"sozialversicherungsnummer"}, {"rvnr"}, {"svnr"}}}},
    // "PLZ", then an optional separator, ":" or "-"; "DE" or "D", then a separator or "-".
    {Label::DE_POSTAL_CODE, "", R"((?:PLZ(?:H|:|-)?|DE(?:H|-)|D(?:H|-))[0-9]{5})", {{{"plz", 3, 7}, {"d", 2, 6}}}},
    {Label::DE_PASSPORT_NUMBER, R"((?:Passnummer|Reisepass(?:nummer)?|Passport(?:H+No\.?|H+Number)?))",
     R"([A-Za-z][0-9]{8})", {{{"passnummer"}, {"reisepass"}, {"passport"}}}},
    {Label::DE_RESIDENCE_PERMIT_NUMBER, R"((?:Aufenthaltstitel|Aufenthaltserlaubnis|ResidenceH+Permit|eAT))",
     R"(AT[0-9]{7})", {{{"aufenthaltstitel"}, {"aufenthaltserlaubnis"}, {"residence"}, {"eat"}}}},
};

// The search below compares start words case-folded and looks at most six bytes past a position
// for a digit.
constexpr bool starts_fit_the_search() {
  for (const Row& row : ROWS) {
    for (const Start& start : row.starts) {
      for (const char c : start.word)
        if (c < 'a' || c > 'z') return false;
      if (start.digit_to > 7 || start.digit_from > start.digit_to) return false;
    }
  }
  return true;
}
static_assert(starts_fit_the_search(), "start words are lower-case ASCII letters, digit windows end before 7");

// Rewrites a stored piece into RE2 syntax. RE2's (?i) folds by Unicode rules, so U+017F would
// match "s" and U+212A "k"; the identifiers are ASCII, so each letter becomes its own two-case
// class instead. Escapes and bracket classes are copied as written: [A-Za-z] already means
// exactly the ASCII letters.
std::string expand(std::string_view piece) {
  std::string out;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c == '\\') {
      out.append(piece.substr(i, 2));
      ++i;
    } else if (c == '[') {
      const std::size_t close = piece.find(']', i + 1);
      out.append(piece.substr(i, close - i + 1));
      i = close;
    } else if (c == 'H') {
      out.append(internal::SEPARATOR_CLASS);
    } else if (internal::is_alpha(c)) {
      const char lower = internal::ascii_lower(c);
      out += '[';
      out += static_cast<char>(lower - 'a' + 'A');
      out += lower;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

std::string assemble(const Row& row) {
  std::string pattern;
  if (!row.keyword.empty()) {
    const std::string separators = std::string(internal::SEPARATOR_CLASS) + "*";
    pattern = expand(row.keyword) + separators + "[:#-]?" + separators;
  }
  return pattern + "(?P<value>" + expand(row.value) + ")";
}

bool begins_at(std::string_view text, std::size_t p, const Start& start) noexcept {
  if (text.size() - p < start.word.size() || !internal::iequals_ascii(text.substr(p, start.word.size()), start.word))
    return false;
  if (start.digit_to == 0) return true;
  for (std::size_t k = p + start.digit_from; k < p + start.digit_to && k < text.size(); ++k)
    if (internal::is_digit(text[k])) return true;
  return false;
}

template <std::size_t R>
constexpr std::size_t START_COUNT =
    static_cast<std::size_t>(std::ranges::find_if(ROWS[R].starts, [](const Start& s) { return s.word.empty(); }) -
                             ROWS[R].starts.begin());

#if defined(__SSE2__)
// The positions of a block where start S of row R can begin, as far as its first three letters
// (or fewer) and its digit window tell. Every byte compared is a constant of the table.
template <std::size_t R, std::size_t S>
__m128i start_hits(const char* at, __m128i first, __m128i second, __m128i third) noexcept {
  namespace simd = internal::simd;
  constexpr Start start = ROWS[R].starts[S];
  __m128i hit = simd::equal(first, start.word[0]);
  if constexpr (start.word.size() > 1) hit = _mm_and_si128(hit, simd::equal(second, start.word[1]));
  if constexpr (start.word.size() > 2) hit = _mm_and_si128(hit, simd::equal(third, start.word[2]));
  if constexpr (start.digit_to != 0) {
    __m128i digit = simd::digit(simd::load(at + start.digit_from));
    for (std::size_t k = start.digit_from + 1; k < start.digit_to; ++k)
      digit = _mm_or_si128(digit, simd::digit(simd::load(at + k)));
    hit = _mm_and_si128(hit, digit);
  }
  return hit;
}
#endif

// The first position at or after `pos` where a match of row R can begin, or text.size(). Sixteen
// positions at a time by byte masks; the positions that pass are checked in full.
template <std::size_t R>
std::size_t next_start(std::string_view text, std::size_t pos) noexcept {
  const auto starts = std::span(ROWS[R].starts).template first<START_COUNT<R>>();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  namespace simd = internal::simd;
  // The farthest byte a block looks at is 16 + 6 positions on (a digit window ends before 7).
  constexpr std::size_t REACH = 16 + 6;
  for (; pos + REACH <= n; pos += 16) {
    const char* at = text.data() + pos;
    const __m128i first = simd::fold(simd::load(at));
    const __m128i second = simd::fold(simd::load(at + 1));
    const __m128i third = simd::fold(simd::load(at + 2));
    __m128i hits = _mm_setzero_si128();
    [&]<std::size_t... S>(std::index_sequence<S...>) {
      ((hits = _mm_or_si128(hits, start_hits<R, S>(at, first, second, third))), ...);
    }(std::make_index_sequence<START_COUNT<R>>{});
    for (unsigned m = simd::mask(hits); m != 0; m &= m - 1) {
      const std::size_t p = pos + static_cast<std::size_t>(std::countr_zero(m));
      for (const Start& start : starts)
        if (begins_at(text, p, start)) return p;
    }
  }
#endif
  for (; pos < n; ++pos)
    for (const Start& start : starts)
      if (begins_at(text, pos, start)) return pos;
  return n;
}

using NextStartFn = std::size_t (*)(std::string_view text, std::size_t pos) noexcept;

struct Detector {
  Detector(const Row& row, NextStartFn next_start) : label(row.label), next_start(next_start), pattern(assemble(row)) {}
  Label label;
  NextStartFn next_start;
  RE2 pattern;
};

template <std::size_t... I>
std::array<Detector, sizeof...(I)> build(std::index_sequence<I...>) {
  return {Detector(ROWS[I], &next_start<I>)...};
}

// In table order; RE2 objects are neither copied nor moved, so the array is built in place.
const std::array<Detector, std::size(ROWS)>& detectors() {
  static const auto DETECTORS = build(std::make_index_sequence<std::size(ROWS)>{});
  return DETECTORS;
}

// Successive non-overlapping matches, each search resuming at the end of the one before, as an
// unanchored search would find them: the leftmost match is the one anchored at the first position
// where any match can begin, so the pattern is tried only at the positions next_start gives.
void run(const Detector& detector, std::string_view text, Candidates& out) {
  const re2::StringPiece whole(text.data(), text.size());
  std::array<re2::StringPiece, 2> groups;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t p = detector.next_start(text, pos);
    if (p >= text.size()) return;
    if (!detector.pattern.Match(whole, p, text.size(), RE2::ANCHOR_START, groups.data(), 2)) {
      pos = p + 1;
      continue;
    }
    const std::size_t ms = p;
    const std::size_t me = ms + groups[0].size();
    const std::size_t vs = static_cast<std::size_t>(groups[1].data() - text.data());
    const std::size_t ve = vs + groups[1].size();
    if (internal::start_boundary(text, ms) && internal::end_boundary(text, me) &&
        internal::start_boundary(text, vs) && internal::end_boundary(text, ve))
      out.push_back({vs, ve, detector.label});
    pos = me;
  }
}

}  // namespace

std::size_t row_count() noexcept { return std::size(ROWS); }

RowPattern row_pattern(std::size_t row) { return {ROWS[row].label, detectors()[row].pattern}; }

void detect(std::string_view text, Candidates& out) { detect_selected(text, ScanConfig{}, out); }

void detect_selected(std::string_view text, const ScanConfig& config, Candidates& out) {
  for (const Detector& detector : detectors()) {
    if (config.entities && !config.entities->contains(entity_type_name(detector.label))) continue;
    run(detector, text, out);
  }
}

}  // namespace quilbay::detectors::german
