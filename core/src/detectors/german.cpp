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

// Whether a match of row R can begin at p, by its start words and digit windows.
template <std::size_t R>
bool row_begins_at(std::string_view text, std::size_t p) noexcept {
  for (const Start& start : std::span(ROWS[R].starts).template first<START_COUNT<R>>())
    if (begins_at(text, p, start)) return true;
  return false;
}

// For each byte, the rows with a start word that begins with it, in either case.
constexpr std::array<std::uint8_t, 256> rows_by_first_letter() {
  std::array<std::uint8_t, 256> rows{};
  for (std::size_t r = 0; r < std::size(ROWS); ++r)
    for (const Start& start : ROWS[r].starts)
      if (!start.word.empty()) {
        const char lower = start.word[0];
        rows[static_cast<unsigned char>(lower)] |= static_cast<std::uint8_t>(1U << r);
        rows[static_cast<unsigned char>(lower - 'a' + 'A')] |= static_cast<std::uint8_t>(1U << r);
      }
  return rows;
}
constexpr std::array<std::uint8_t, 256> ROWS_BY_FIRST_LETTER = rows_by_first_letter();
static_assert(std::size(ROWS) <= 8, "a byte holds one bit per row");

#if defined(__SSE2__)
namespace simd = internal::simd;

// The distinct letters that start words hold at one offset: a block compares each once, however
// many starts share it.
struct Letters {
  std::array<char, 26> at{};
  std::size_t count = 0;
  [[nodiscard]] constexpr std::size_t index(char c) const {
    for (std::size_t i = 0; i < count; ++i)
      if (at[i] == c) return i;
    return count;
  }
};

constexpr Letters letters_at(std::size_t offset) {
  Letters letters;
  for (const Row& row : ROWS)
    for (const Start& start : row.starts)
      if (start.word.size() > offset && letters.index(start.word[offset]) == letters.count)
        letters.at[letters.count++] = start.word[offset];
  return letters;
}

constexpr std::array<Letters, 3> LETTERS{letters_at(0), letters_at(1), letters_at(2)};

constexpr std::size_t MAX_LETTERS = std::max({LETTERS[0].count, LETTERS[1].count, LETTERS[2].count});

// The digit offsets that some start's window covers.
constexpr std::array<bool, 7> digits_looked_at() {
  std::array<bool, 7> looked_at{};
  for (const Row& row : ROWS)
    for (const Start& start : row.starts)
      for (std::size_t k = start.digit_from; k < start.digit_to; ++k) looked_at[k] = true;
  return looked_at;
}
constexpr std::array<bool, 7> DIGITS_LOOKED_AT = digits_looked_at();

// A block's bytes at offsets 0 to 2 compared with every letter a start word holds there, and its
// digits at the offsets the digit windows cover.
struct Block {
  [[gnu::always_inline]] explicit Block(const char* at) noexcept {
    [&]<std::size_t... O>(std::index_sequence<O...>) {
      (compare<O>(simd::fold(simd::load(at + O))), ...);
    }(std::make_index_sequence<3>{});
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      ((DIGITS_LOOKED_AT[K] ? void(digit[K] = simd::digit(simd::load(at + K))) : void()), ...);
    }(std::make_index_sequence<7>{});
  }
  template <std::size_t O>
  [[gnu::always_inline]] void compare(__m128i folded) noexcept {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((letter[O][I] = simd::equal(folded, LETTERS[O].at[I])), ...);
    }(std::make_index_sequence<LETTERS[O].count>{});
  }
  __m128i letter[3][MAX_LETTERS];
  __m128i digit[7];  // only the offsets looked at are set
};

// The positions of a block where start S of row R can begin, as far as its first three letters
// (or fewer) and its digit window tell.
template <std::size_t R, std::size_t S>
[[gnu::always_inline]] inline __m128i start_hits(const Block& block) noexcept {
  constexpr Start start = ROWS[R].starts[S];
  constexpr std::size_t first = LETTERS[0].index(start.word[0]);
  __m128i hit = block.letter[0][first];
  if constexpr (start.word.size() > 1) {
    constexpr std::size_t second = LETTERS[1].index(start.word[1]);
    hit = _mm_and_si128(hit, block.letter[1][second]);
  }
  if constexpr (start.word.size() > 2) {
    constexpr std::size_t third = LETTERS[2].index(start.word[2]);
    hit = _mm_and_si128(hit, block.letter[2][third]);
  }
  for (std::size_t k = start.digit_from; k < start.digit_to; ++k) hit = _mm_and_si128(hit, block.digit[k]);
  return hit;
}

template <std::size_t R>
[[gnu::always_inline]] inline unsigned row_hits(const Block& block) noexcept {
  __m128i hits = _mm_setzero_si128();
  [&]<std::size_t... S>(std::index_sequence<S...>) {
    ((hits = _mm_or_si128(hits, start_hits<R, S>(block))), ...);
  }(std::make_index_sequence<START_COUNT<R>>{});
  return simd::mask(hits);
}
#endif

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

using BeginsFn = bool (*)(std::string_view text, std::size_t pos) noexcept;

struct Detector {
  Label label;
  BeginsFn begins;
  ReadFn read;
};

// In table order.
constexpr auto DETECTORS = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array{Detector{ROWS[I].label, &row_begins_at<I>, READERS[I]}...};
}(std::make_index_sequence<std::size(ROWS)>{});

// The rows' patterns, which the readers follow; only the tests that hold them to it ask, so they
// are compiled on first use. RE2 objects are neither copied nor moved: the array is built in place.
struct Pattern {
  explicit Pattern(const Row& row) : re(assemble(row)) {}
  RE2 re;
};

template <std::size_t... I>
std::array<Pattern, sizeof...(I)> build(std::index_sequence<I...>) {
  return {Pattern(ROWS[I])...};
}

const std::array<Pattern, std::size(ROWS)>& patterns() {
  static const auto PATTERNS = build(std::make_index_sequence<std::size(ROWS)>{});
  return PATTERNS;
}

constexpr std::size_t ROW_COUNT = std::size(ROWS);

// Each row's successive non-overlapping matches, each resuming at the end of the one before, as
// an unanchored search finds them: the leftmost match is the one anchored at the first position
// where any match can begin. All rows are walked together, so the text is read once; a position
// is tried for a row only where the row's starts allow it and the row's last match has ended.
class Walk {
 public:
  Walk(std::string_view text, unsigned rows, Candidates& out) noexcept : text_(text), rows_(rows), out_(out) {}

  void run() {
    std::size_t pos = 0;
#if defined(__SSE2__)
    // The farthest byte a block looks at is 16 + 6 positions on (a digit window ends before 7).
    constexpr std::size_t REACH = 16 + 6;
    std::array<unsigned, ROW_COUNT> hits{};
    for (; pos + REACH <= text_.size(); pos += 16) {
      const Block block(text_.data() + pos);
      unsigned any = 0;
      [&]<std::size_t... R>(std::index_sequence<R...>) {
        ((hits[R] = (rows_ >> R & 1U) != 0 ? row_hits<R>(block) : 0U, any |= hits[R]), ...);
      }(std::make_index_sequence<ROW_COUNT>{});
      for (; any != 0; any &= any - 1) {
        const unsigned bit = any & -any;
        for (std::size_t row = 0; row < ROW_COUNT; ++row)
          if ((hits[row] & bit) != 0) attempt(row, pos + static_cast<std::size_t>(std::countr_zero(bit)));
      }
    }
#endif
    for (; pos < text_.size(); ++pos)
      for (unsigned rows = ROWS_BY_FIRST_LETTER[static_cast<unsigned char>(text_[pos])] & rows_; rows != 0;
           rows &= rows - 1)
        attempt(static_cast<std::size_t>(std::countr_zero(rows)), pos);
  }

 private:
  void attempt(std::size_t row, std::size_t p) {
    const Detector& detector = DETECTORS[row];
    if (p < resume_[row] || !detector.begins(text_, p)) return;
    const std::optional<Reading> m = detector.read(text_, p);
    if (!m) return;
    // Every value ends its match.
    if (internal::start_boundary(text_, p) && internal::start_boundary(text_, m->value_start) &&
        internal::end_boundary(text_, m->end))
      out_.push_back({m->value_start, m->end, detector.label});
    resume_[row] = m->end;
  }

  std::string_view text_;
  unsigned rows_;
  Candidates& out_;
  std::array<std::size_t, ROW_COUNT> resume_{};
};

}  // namespace

std::size_t row_count() noexcept { return std::size(ROWS); }

RowPattern row_pattern(std::size_t row) { return {ROWS[row].label, patterns()[row].re}; }

void detect(std::string_view text, Candidates& out) { detect_selected(text, ScanConfig{}, out); }

void detect_selected(std::string_view text, const ScanConfig& config, Candidates& out) {
  unsigned rows = 0;
  for (std::size_t row = 0; row < ROW_COUNT; ++row)
    if (!config.entities || config.entities->contains(entity_type_name(ROWS[row].label))) rows |= 1U << row;
  if (rows != 0) Walk(text, rows, out).run();
}

}  // namespace quilbay::detectors::german
