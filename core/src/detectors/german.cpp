// German identifiers: IBAN, VAT id, tax id, pension insurance number, postcode, passport and
// residence permit numbers. Whether they run at all (a German locale) is the registry's decision;
// which of the seven rows run for an entity selection is decided here.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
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
// ASCII digit at every offset digit_from .. digit_to - 1 from there: the offsets that lie inside
// the value's leading digits whichever optional pieces and separators (one to three bytes) come
// before them. Testing all of them, not one, keeps "und 2023" from passing for a postcode's "D".
// Keyword rows allow any run of separators before the value, so they name no digit.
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
    // Digits from offset 2.
    {Label::DE_IBAN, "", R"(DE[0-9]{2}(?:H?[0-9]{4}){4}H?[0-9]{2})", {{{"de", 2, 4}}}},
    // Nine digits from offset 2 to 5: offsets 5 to 10 hold digits whichever.
    {Label::DE_VAT_ID, "", R"(DE(?:H|-)?[0-9]{9})", {{{"de", 5, 7}}}},
    {Label::DE_TAX_ID,
     R"((?:Steuer(?:H|-)?ID|Steueridentifikationsnummer|Identifikationsnummer|IdNr\.?|Tax(?:H|-)?ID))",
     R"([0-9]{2}H?[0-9]{3}H?[0-9]{3}H?[0-9]{3})",
     {{{"steuer"}, {"identifikationsnummer"}, {"idnr"}, {"tax"}}}},
    {Label::DE_SOCIAL_SECURITY_NUMBER, R"((?:Rentenversicherungsnummer|Sozialversicherungsnummer|RVNR|SVNR))",
     R"([0-9]{2}H?[0-9]{6}H?[A-Za-z]H?[0-9]{3})",
     {{{"rentenversicherungsnummer"}, {"sozialversicherungsnummer"}, {"rvnr"}, {"svnr"}}}},
    // "PLZ", then an optional separator, ":" or "-": five digits from offset 3 to 6, so offset 6
    // holds one (7 does too, past the search's reach). "DE" or "D", then a separator or "-": five
    // digits from offset 2 to 5, so offsets 5 and 6 hold digits.
    {Label::DE_POSTAL_CODE, "", R"((?:PLZ(?:H|:|-)?|DE(?:H|-)|D(?:H|-))[0-9]{5})", {{{"plz", 6, 7}, {"d", 5, 7}}}},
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
  for (std::size_t k = p + start.digit_from; k < p + start.digit_to; ++k)
    if (k >= text.size() || !internal::is_digit(text[k])) return false;
  return true;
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
      digit = _mm_and_si128(digit, simd::digit(simd::load(at + k)));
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

// ---- Reading a match by hand ----
//
// The table's patterns define the rows; RE2 confirming each candidate position was about two
// fifths of the rows' cost. Each pattern is simple enough to read straight: a keyword (one of a
// few spellings, tried in the order the pattern's alternation prefers them), then separators, at
// most one of ":", "#" or "-", separators, and the value; or a value alone. Separators, ASCII
// digits and ASCII letters are disjoint, so wherever the pattern could back off a greedy separator
// run or optional byte, what follows would have to begin with a separator or that byte and
// cannot: each reading below is the one the pattern's leftmost-first match takes. The pattern-walk
// test and the detector-walk fuzz target hold every row to its pattern.

// A position in the text that only moves forward; a failed step leaves it anywhere, so callers
// copy it to try an alternative.
class Reader {
 public:
  Reader(std::string_view text, std::size_t pos) noexcept : text_(text), pos_(pos) {}
  [[nodiscard]] std::size_t pos() const noexcept { return pos_; }

  // `lower` in either ASCII case.
  [[nodiscard]] bool word(std::string_view lower) noexcept {
    if (text_.size() - pos_ < lower.size() || !internal::iequals_ascii(text_.substr(pos_, lower.size()), lower))
      return false;
    pos_ += lower.size();
    return true;
  }
  [[nodiscard]] bool byte(char c) noexcept {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // One of space, tab, U+00A0, U+202F.
  [[nodiscard]] bool separator() noexcept {
    const std::string_view rest = text_.substr(pos_);
    std::size_t length = 0;
    if (rest.starts_with(' ') || rest.starts_with('\t')) length = 1;
    else if (rest.starts_with("\u00a0")) length = 2;
    else if (rest.starts_with("\u202f")) length = 3;
    pos_ += length;
    return length != 0;
  }
  void separators() noexcept {
    while (separator()) {
    }
  }
  // A separator or the byte `c`, if one stands here.
  void optional_separator_or(char c) noexcept {
    if (!separator()) (void)byte(c);
  }
  [[nodiscard]] bool digits(std::size_t n) noexcept {
    if (text_.size() - pos_ < n) return false;
    for (std::size_t k = 0; k < n; ++k)
      if (!internal::is_digit(text_[pos_ + k])) return false;
    pos_ += n;
    return true;
  }
  // Digit groups with an optional separator between each two.
  [[nodiscard]] bool digit_groups(std::initializer_list<std::size_t> groups) noexcept {
    bool first = true;
    for (const std::size_t n : groups) {
      if (!first) (void)separator();
      first = false;
      if (!digits(n)) return false;
    }
    return true;
  }
  [[nodiscard]] bool letter() noexcept {
    if (pos_ >= text_.size() || !internal::is_alpha(text_[pos_])) return false;
    ++pos_;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_;
};

// A match: its end, and where its value begins.
struct Reading {
  std::size_t value_start;
  std::size_t end;
};

using ValueFn = bool (*)(Reader&) noexcept;

// After a keyword: separators, at most one of ":", "#" or "-", separators, then the value.
std::optional<Reading> after_keyword(Reader r, ValueFn value) noexcept {
  r.separators();
  if (!r.byte(':') && !r.byte('#')) (void)r.byte('-');
  r.separators();
  const std::size_t value_start = r.pos();
  if (!value(r)) return std::nullopt;
  return Reading{value_start, r.pos()};
}

// The first keyword spelling, in the order given, after which the rest of the match follows.
template <typename... Spellings>
std::optional<Reading> keyword_then(std::string_view text, std::size_t pos, ValueFn value,
                                    Spellings... spellings) noexcept {
  std::optional<Reading> found;
  const auto attempt = [&](auto spelling) {
    Reader r(text, pos);
    if (spelling(r)) found = after_keyword(r, value);
    return found.has_value();
  };
  (void)(attempt(spellings) || ...);
  return found;
}

// A value standing alone: the whole match.
template <typename Value>
std::optional<Reading> alone(std::string_view text, std::size_t pos, Value value) noexcept {
  Reader r(text, pos);
  if (!value(r)) return std::nullopt;
  return Reading{pos, r.pos()};
}

// "word", then a separator, "-" or nothing, then "id": "Steuer ID", "Steuer-ID", "SteuerID".
auto joined_id(std::string_view word) noexcept {
  return [word](Reader& r) noexcept {
    if (!r.word(word)) return false;
    r.optional_separator_or('-');
    return r.word("id");
  };
}
auto plain_word(std::string_view word) noexcept {
  return [word](Reader& r) noexcept { return r.word(word); };
}

bool tax_value(Reader& r) noexcept { return r.digit_groups({2, 3, 3, 3}); }
bool pension_value(Reader& r) noexcept {
  if (!r.digit_groups({2, 6})) return false;
  (void)r.separator();
  if (!r.letter()) return false;
  (void)r.separator();
  return r.digits(3);
}
bool passport_value(Reader& r) noexcept { return r.letter() && r.digits(8); }
bool permit_value(Reader& r) noexcept { return r.word("at") && r.digits(7); }

std::optional<Reading> read_iban(std::string_view text, std::size_t pos) noexcept {
  return alone(text, pos, [](Reader& r) noexcept { return r.word("de") && r.digit_groups({2, 4, 4, 4, 4, 2}); });
}

std::optional<Reading> read_vat_id(std::string_view text, std::size_t pos) noexcept {
  return alone(text, pos, [](Reader& r) noexcept {
    if (!r.word("de")) return false;
    r.optional_separator_or('-');
    return r.digits(9);
  });
}

// "PLZ" with an optional separator, ":" or "-"; "DE" or "D" with a separator or "-".
std::optional<Reading> read_postal_code(std::string_view text, std::size_t pos) noexcept {
  const auto plz = [](Reader& r) noexcept {
    if (!r.word("plz")) return false;
    if (!r.separator() && !r.byte(':')) (void)r.byte('-');
    return r.digits(5);
  };
  const auto country = [](std::string_view word) {
    return [word](Reader& r) noexcept { return r.word(word) && (r.separator() || r.byte('-')) && r.digits(5); };
  };
  if (auto m = alone(text, pos, plz)) return m;
  if (auto m = alone(text, pos, country("de"))) return m;
  return alone(text, pos, country("d"));
}

std::optional<Reading> read_tax_id(std::string_view text, std::size_t pos) noexcept {
  const auto idnr = [](Reader& r) noexcept {
    if (!r.word("idnr")) return false;
    (void)r.byte('.');
    return true;
  };
  return keyword_then(text, pos, &tax_value, joined_id("steuer"), plain_word("steueridentifikationsnummer"),
                      plain_word("identifikationsnummer"), idnr, joined_id("tax"));
}

std::optional<Reading> read_pension_number(std::string_view text, std::size_t pos) noexcept {
  return keyword_then(text, pos, &pension_value, plain_word("rentenversicherungsnummer"),
                      plain_word("sozialversicherungsnummer"), plain_word("rvnr"), plain_word("svnr"));
}

// "Passport" may carry " No", " No." or " Number" (after one or more separators), in that order of
// preference, or nothing.
std::optional<Reading> read_passport_number(std::string_view text, std::size_t pos) noexcept {
  const auto passport_with = [](std::string_view tail, bool dot) {
    return [tail, dot](Reader& r) noexcept {
      if (!r.word("passport") || !r.separator()) return false;
      r.separators();
      if (!r.word(tail)) return false;
      return !dot || r.byte('.');
    };
  };
  return keyword_then(text, pos, &passport_value, plain_word("passnummer"), plain_word("reisepassnummer"),
                      plain_word("reisepass"), passport_with("no", true), passport_with("no", false),
                      passport_with("number", false), plain_word("passport"));
}

std::optional<Reading> read_residence_permit_number(std::string_view text, std::size_t pos) noexcept {
  const auto residence_permit = [](Reader& r) noexcept {
    if (!r.word("residence") || !r.separator()) return false;
    r.separators();
    return r.word("permit");
  };
  return keyword_then(text, pos, &permit_value, plain_word("aufenthaltstitel"), plain_word("aufenthaltserlaubnis"),
                      residence_permit, plain_word("eat"));
}

using ReadFn = std::optional<Reading> (*)(std::string_view text, std::size_t pos) noexcept;

// In table order.
constexpr ReadFn READERS[] = {&read_iban,          &read_vat_id,          &read_tax_id,
                              &read_pension_number, &read_postal_code,    &read_passport_number,
                              &read_residence_permit_number};
static_assert(std::size(READERS) == std::size(ROWS));

using NextStartFn = std::size_t (*)(std::string_view text, std::size_t pos) noexcept;

struct Detector {
  Detector(const Row& row, NextStartFn next_start, ReadFn read)
      : label(row.label), next_start(next_start), read(read), pattern(assemble(row)) {}
  Label label;
  NextStartFn next_start;
  ReadFn read;
  RE2 pattern;  // the row's definition, which `read` follows
};

template <std::size_t... I>
std::array<Detector, sizeof...(I)> build(std::index_sequence<I...>) {
  return {Detector(ROWS[I], &next_start<I>, READERS[I])...};
}

// In table order; RE2 objects are neither copied nor moved, so the array is built in place.
const std::array<Detector, std::size(ROWS)>& detectors() {
  static const auto DETECTORS = build(std::make_index_sequence<std::size(ROWS)>{});
  return DETECTORS;
}

// Successive non-overlapping matches, each search resuming at the end of the one before, as an
// unanchored search would find them: the leftmost match is the one anchored at the first position
// where any match can begin, so the row is read only at the positions next_start gives.
void run(const Detector& detector, std::string_view text, Candidates& out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t p = detector.next_start(text, pos);
    if (p >= text.size()) return;
    const std::optional<Reading> m = detector.read(text, p);
    if (!m) {
      pos = p + 1;
      continue;
    }
    // Every value ends its match.
    if (internal::start_boundary(text, p) && internal::start_boundary(text, m->value_start) &&
        internal::end_boundary(text, m->end))
      out.push_back({m->value_start, m->end, detector.label});
    pos = m->end;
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
