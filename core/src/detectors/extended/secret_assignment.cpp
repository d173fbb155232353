// Secrets assigned to credential-named keys, in the shapes configuration and code write them:
// KEY=value (env, INI), key: value (YAML), "key": "value" (JSON), key = "value" / key := ... /
// key => ... (code). Only the value is reported. The key alone proves nothing (docs and templates
// are full of "password: changeme"), so the value must look generated: varied bytes, several
// character classes, no template syntax.
#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "detectors/byte_search.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::secret_assignment {
namespace {

using internal::is_alnum;
using internal::is_alpha;
using internal::is_digit;

// Keys are runs of letters, digits, "_", "." and "-" that contain a credential word in any ASCII
// case: passwd, password, pwd, secret, token, credential, apikey, or key after api, access or
// private and at most one "_", "." or "-". The assignment operator (":", "=", ":=" or "=>") may
// follow the key's closing quote and blanks. Every word holds one of the letter pairs "sw", "pw",
// "cr", "ok" and "ke", which a vector search skips to; the key around a pair is then read by hand.
// The bytes around a key, for the vector searches of its two ends.
using NonKeyByte = internal::NonTokenByte;

[[nodiscard]] constexpr char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

constexpr std::size_t MAX_KEY = 128;

// Whether any of the words of the table `Words` occurs in `text`: one walk over the text, each
// position compared only with the words that begin with its byte (equivalent to a find per word,
// which walked the text once per word). With FOLD, the text is read in ASCII lower case (the
// words are lower case), as a lower-case copy of it would be.
template <const auto& Words, bool FOLD = false>
[[nodiscard]] bool contains_any(std::string_view text) noexcept {
  // For each byte, the words that begin with it: at most eight, as the tables are written.
  struct Starting {
    std::uint8_t count = 0;
    std::array<std::uint8_t, 8> words{};
  };
  // Built while compiling: a table with more words per byte fails the build, not a scan.
  static constexpr auto BY_FIRST_BYTE = [] {
    std::array<Starting, 256> table{};
    for (std::uint8_t i = 0; i < Words.size(); ++i) {
      Starting& starting = table[static_cast<unsigned char>(Words[i][0])];
      if (starting.count == starting.words.size()) throw std::logic_error("too many words share a first byte");
      starting.words[starting.count++] = i;
    }
    return table;
  }();
  const auto at = [&](std::size_t i) { return FOLD ? lower(text[i]) : text[i]; };
  const auto word_at = [&](std::size_t i) {
    const Starting& starting = BY_FIRST_BYTE[static_cast<unsigned char>(at(i))];
    for (std::uint8_t k = 0; k < starting.count; ++k) {
      const std::string_view word = Words[starting.words[k]];
      // The second byte settles nearly every comparison.
      if (word.size() > 1 && (i + 1 == text.size() || at(i + 1) != word[1])) continue;
      if (word.size() > text.size() - i) continue;
      std::size_t j = 2;
      while (j < word.size() && at(i + j) == word[j]) ++j;
      if (j >= word.size()) return true;
    }
    return false;
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen positions at a time, only those whose first two bytes (with bit 5 set, which takes in
  // both cases of a letter and changes no other byte of the words) begin some word: the exact test
  // above then runs at few positions.
  struct Starts {
    std::array<std::array<char, 2>, Words.size()> pairs{};
    std::size_t pairs_count = 0;
    std::array<char, Words.size()> singles{};
    std::size_t singles_count = 0;
  };
  static constexpr Starts STARTS = [] {
    Starts starts;
    const auto folded = [](char c) { return static_cast<char>(c | 0x20); };
    for (const std::string_view word : Words) {
      if (word.size() == 1) {
        if (std::ranges::find(starts.singles.begin(), starts.singles.begin() + starts.singles_count,
                              folded(word[0])) == starts.singles.begin() + starts.singles_count)
          starts.singles[starts.singles_count++] = folded(word[0]);
        continue;
      }
      const std::array<char, 2> pair{folded(word[0]), folded(word[1])};
      if (std::ranges::find(starts.pairs.begin(), starts.pairs.begin() + starts.pairs_count, pair) ==
          starts.pairs.begin() + starts.pairs_count)
        starts.pairs[starts.pairs_count++] = pair;
    }
    return starts;
  }();
  using namespace internal::simd;
  for (; i + 17 <= text.size(); i += 16) {
    const __m128i first = fold(load(text.data() + i)), second = fold(load(text.data() + i + 1));
    __m128i hits = _mm_setzero_si128();
    for (std::size_t k = 0; k < STARTS.pairs_count; ++k)
      hits |= equal(first, STARTS.pairs[k][0]) & equal(second, STARTS.pairs[k][1]);
    for (std::size_t k = 0; k < STARTS.singles_count; ++k) hits |= equal(first, STARTS.singles[k]);
    for (unsigned m = mask(hits); m != 0; m &= m - 1)
      if (word_at(i + static_cast<std::size_t>(std::countr_zero(m)))) return true;
  }
#endif
  for (; i < text.size(); ++i)
    if (word_at(i)) return true;
  return false;
}

constexpr std::array<std::string_view, 7> CREDENTIAL_WORDS = {"passwd", "password", "pwd",   "secret",
                                                              "token",  "credential", "apikey"};

[[nodiscard]] bool credential_key(std::string_view key) noexcept {
  if (key.size() < 3) return false;
  std::array<char, MAX_KEY> folded;
  const std::size_t n = std::min(key.size(), folded.size());
  std::transform(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(n), folded.begin(), lower);
  const std::string_view k(folded.data(), n);
  if (contains_any<CREDENTIAL_WORDS>(k)) return true;
  for (std::size_t at = k.find("key"); at != k.npos; at = k.find("key", at + 1)) {
    std::string_view before = k.substr(0, at);
    if (!before.empty() && (before.back() == '_' || before.back() == '.' || before.back() == '-'))
      before.remove_suffix(1);
    if (before.ends_with("api") || before.ends_with("access") || before.ends_with("private")) return true;
  }
  return false;
}

[[nodiscard]] constexpr bool blank(char c) noexcept { return c == ' ' || c == '\t'; }

constexpr std::size_t MAX_VALUE = 200;

// Bytes that end a bare value: white space, quotes, "," and ";", and brackets.
using BareEnd = internal::ByteIn<' ', '\t', '\n', '\v', '\f', '\r', '"', '\'', '`', ',', ';', '<', '>', '(', ')', '[',
                                 ']', '{', '}'>;

// The bytes that end a value quoted with `quote`: the quote, or the end of the line.
struct QuotedEnd {
  char quote;
  [[nodiscard]] bool test(char c) const noexcept { return c == quote || c == '\r' || c == '\n'; }
#if defined(__SSE2__)
  [[nodiscard]] __m128i test(__m128i x) const noexcept {
    using internal::simd::equal;
    return equal(x, quote) | equal(x, '\r') | equal(x, '\n');
  }
#endif
};

// The first position in [pos, limit) whose byte `end` takes, or limit. Values run to hundreds of
// bytes, so sixteen are tested at a time.
template <typename End>
[[nodiscard]] std::size_t find_end(std::string_view text, std::size_t pos, std::size_t limit,
                                   const End& end) noexcept {
  const char* data = text.data();
#if defined(__SSE2__)
  for (; pos + 16 <= limit; pos += 16)
    if (const unsigned m = internal::simd::mask(end.test(internal::simd::load(data + pos))))
      return pos + static_cast<std::size_t>(std::countr_zero(m));
#endif
  for (; pos < limit; ++pos)
    if (end.test(data[pos])) return pos;
  return limit;
}

// The value at `pos`: 1 to 200 bytes inside quotes of either kind on one line, or a bare run of
// up to 200 bytes; empty if there is none. `quoted` tells which.
std::string_view value_at(std::string_view text, std::size_t pos, bool& quoted) noexcept {
  const std::size_t n = text.size();
  quoted = pos < n && (text[pos] == '"' || text[pos] == '\'');
  if (quoted) {
    // A closing quote more than MAX_VALUE bytes on is not looked for.
    const std::size_t end = find_end(text, pos + 1, std::min(n, pos + MAX_VALUE + 2), QuotedEnd{text[pos]});
    if (end >= n || text[end] != text[pos] || end == pos + 1 || end - pos - 1 > MAX_VALUE) return {};
    return text.substr(pos + 1, end - pos - 1);
  }
  // A longer run is not cut: its head alone would be reported.
  const std::size_t end = find_end(text, pos, std::min(n, pos + MAX_VALUE + 1), BareEnd{});
  if (end - pos > MAX_VALUE) return {};
  return text.substr(pos, end - pos);
}

constexpr std::array<std::string_view, 22> PLACEHOLDER_WORDS = {
    "changeme", "change_me", "change-me", "changeit", "example", "placeholder", "redacted", "dummy", "sample",
    "your_",    "your-",     "yourpass",  "xxxx",    "****",    "....",        "todo",     "secret", "password",
    "passwd",   "insert",    "replace",   "<",
};


// Shannon entropy of the byte distribution of a value of at most MAX_VALUE bytes, in bits per
// byte: log2(n) - sum(c log2 c) / n over the byte counts c, the sum kept up to date from a table
// as each byte is counted.
[[nodiscard]] double entropy(std::string_view value) noexcept {
  static const auto C_LOG_C = [] {
    std::array<double, MAX_VALUE + 1> table{};
    for (std::size_t k = 1; k < table.size(); ++k) table[k] = static_cast<double>(k) * std::log2(static_cast<double>(k));
    return table;
  }();
  std::array<std::uint8_t, 256> counts{};
  double sum = 0;
  for (char c : value) {
    auto& count = counts[static_cast<unsigned char>(c)];
    sum += C_LOG_C[count + 1] - C_LOG_C[count];
    ++count;
  }
  const double n = static_cast<double>(value.size());
  return std::log2(n) - sum / n;
}

// Letters, digits, "_" and "." only, with no digit: an identifier or a dotted path such as
// config.password or os.environ, i.e. code that reads a secret rather than the secret.
[[nodiscard]] bool reference(std::string_view value) noexcept {
  for (char c : value)
    if (!(is_alpha(c) || c == '_' || c == '.')) return false;
  return true;
}

// Template and variable references: ${VAR}, $VAR, {{ var }}, %(var)s, #{var}, <var>.
[[nodiscard]] bool template_reference(std::string_view value) noexcept {
  return value.starts_with('$') || value.starts_with("{{") || value.starts_with("%(") || value.starts_with("#{") ||
         value.starts_with('<') || value == "%s";
}

// The words are looked for in any ASCII case, within the first MAX_VALUE bytes (no longer value
// is reported).
[[nodiscard]] bool placeholder_word(std::string_view value) noexcept {
  return contains_any<PLACEHOLDER_WORDS, true>(value.substr(0, MAX_VALUE));
}

}  // namespace

bool placeholder(std::string_view value) noexcept {
  if (template_reference(value)) return true;
  std::bitset<256> seen;
  for (char c : value) seen.set(static_cast<unsigned char>(c));
  return seen.count() <= 2 || placeholder_word(value);
}

bool plausible_secret(std::string_view value) noexcept {
  // The cheap tests first: most values fail one of them.
  if (value.size() < 8 || value.size() > MAX_VALUE) return false;
  bool lower_seen = false, upper_seen = false, digit_seen = false, other_seen = false;
  std::size_t from = 0;
#if defined(__SSE2__)
  {
    using namespace internal::simd;
    __m128i lowers = _mm_setzero_si128(), uppers = lowers, digits = lowers, others = lowers;
    for (; from + 16 <= value.size(); from += 16) {
      const __m128i x = load(value.data() + from);
      const __m128i l = in_range(x, 'a', 'z'), u = in_range(x, 'A', 'Z'), d = digit(x);
      lowers |= l;
      uppers |= u;
      digits |= d;
      others |= _mm_andnot_si128(l | u | d, _mm_set1_epi8(-1));
    }
    lower_seen = mask(lowers) != 0;
    upper_seen = mask(uppers) != 0;
    digit_seen = mask(digits) != 0;
    other_seen = mask(others) != 0;
  }
#endif
  for (char c : value.substr(from)) {
    if (c >= 'a' && c <= 'z') lower_seen = true;
    else if (c >= 'A' && c <= 'Z') upper_seen = true;
    else if (is_digit(c)) digit_seen = true;
    else other_seen = true;
  }
  const int classes = lower_seen + upper_seen + digit_seen;
  if (classes == 0 || (classes == 1 && !other_seen)) return false;
  // An entropy of 2.5 bits needs six different bytes, so the few-bytes test of placeholder() can
  // never hold here.
  return entropy(value) >= 2.5 && !template_reference(value) && !placeholder_word(value);
}

namespace {

// The first position at or after `pos` where one of the pairs of credential_key's words stands,
// ASCII case ignored, or text.size().
std::size_t find_word_pair(std::string_view text, std::size_t pos) noexcept {
  const char* data = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  using internal::simd::equal;
  for (; pos + 17 <= n; pos += 16) {
    const __m128i a = internal::simd::fold(internal::simd::load(data + pos));
    const __m128i b = internal::simd::fold(internal::simd::load(data + pos + 1));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(equal(a, 's'), equal(b, 'w')), _mm_and_si128(equal(a, 'p'), equal(b, 'w'))),
        _mm_or_si128(_mm_or_si128(_mm_and_si128(equal(a, 'c'), equal(b, 'r')), _mm_and_si128(equal(a, 'o'), equal(b, 'k'))),
                     _mm_and_si128(equal(a, 'k'), equal(b, 'e'))));
    if (const unsigned m = internal::simd::mask(hits)) return pos + static_cast<std::size_t>(std::countr_zero(m));
  }
#endif
  for (; pos + 1 < n; ++pos) {
    const char a = lower(data[pos]), b = lower(data[pos + 1]);
    if ((a == 's' && b == 'w') || (a == 'p' && b == 'w') || (a == 'c' && b == 'r') || (a == 'o' && b == 'k') ||
        (a == 'k' && b == 'e'))
      return pos;
  }
  return n;
}

}  // namespace

void detect(std::string_view text, Candidates& out) {
  const std::size_t n = text.size();
  for (std::size_t hit = find_word_pair(text, 0); hit < n; hit = find_word_pair(text, hit)) {
    // The key around the pair, whole.
    const std::size_t before = internal::find_byte_before<NonKeyByte>(text, hit);
    const std::size_t key_start = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t key_end = internal::find_byte<NonKeyByte>(text, hit);
    hit = std::max(key_end, hit + 1);
    if (key_end - key_start > MAX_KEY || !credential_key(text.substr(key_start, key_end - key_start))) continue;
    // A closing quote, blanks, the operator, blanks.
    std::size_t pos = key_end;
    if (pos < n && (text[pos] == '"' || text[pos] == '\'')) ++pos;
    while (pos < n && blank(text[pos])) ++pos;
    if (pos >= n || (text[pos] != ':' && text[pos] != '=')) continue;
    const std::size_t op = pos++;
    if (pos < n && ((text[op] == ':' && text[pos] == '=') || (text[op] == '=' && text[pos] == '>'))) ++pos;
    while (pos < n && blank(text[pos])) ++pos;
    bool quoted = false;
    const std::string_view value = value_at(text, pos, quoted);
    if (value.empty()) continue;
    const std::size_t start = internal::offset_in(text, value);
    const std::size_t value_end = start + value.size();
    // Keys inside the value are not looked at again.
    hit = value_end;
    // An unquoted identifier is code that reads the secret from elsewhere; a URI is left to the
    // URI rules, which report it whole.
    if (!quoted && reference(value)) continue;
    // A bare value that opens a call or an index is an expression, not a literal.
    if (!quoted && value_end < n && (text[value_end] == '(' || text[value_end] == '[')) continue;
    if (value.find("://") != std::string_view::npos) continue;
    // A JWT is reported as one by the JWT rules.
    if (value.starts_with("eyJ") && jwt::valid(value)) continue;
    if (!plausible_secret(value)) continue;
    out.push_back({start, value_end, Label::API_KEY, Rule::secret_assignment});
  }
}

}  // namespace quilbay::detectors::secret_assignment
