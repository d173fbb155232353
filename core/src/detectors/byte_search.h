// Skip loops for the detectors: each finds the next position that can start a hit, so the
// per-position rules run only where they can succeed. Searches for one byte class look at 16
// bytes at a time; ShapeStarts tests a short layout at the 64 positions of a block at once with
// bit masks. Where SSE2 is missing, a byte-at-a-time loop gives the same answers, as it does for
// the tail of the text everywhere.
#ifndef QUILBAY_DETECTORS_BYTE_SEARCH_H_
#define QUILBAY_DETECTORS_BYTE_SEARCH_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "detectors/text_rules.h"

namespace quilbay::detectors::internal {

#if defined(__SSE2__)
namespace simd {

inline __m128i load(const char* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Bytes in lo..hi (both ASCII). Bytes from 0x80 up compare as negative and are never in range.
inline __m128i in_range(__m128i x, char lo, char hi) noexcept {
  return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                       _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(hi + 1))));
}
// Setting bit 5 folds A-Z onto a-z and moves no other byte into a-z.
inline __m128i fold(__m128i x) noexcept { return _mm_or_si128(x, _mm_set1_epi8(0x20)); }
inline __m128i digit(__m128i x) noexcept { return in_range(x, '0', '9'); }
inline __m128i alnum(__m128i x) noexcept { return _mm_or_si128(digit(x), in_range(fold(x), 'a', 'z')); }
inline __m128i equal(__m128i x, char c) noexcept { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); }
inline unsigned mask(__m128i x) noexcept { return static_cast<unsigned>(_mm_movemask_epi8(x)); }

}  // namespace simd
#endif

// Byte classes for the searches below: a scalar test and, with SSE2, the same test on 16 bytes.
struct DigitByte {
  static bool test(char c) noexcept { return is_digit(c); }
#if defined(__SSE2__)
  static __m128i test(__m128i x) noexcept { return simd::digit(x); }
#endif
};

struct AlnumByte {
  static bool test(char c) noexcept { return is_alnum(c); }
#if defined(__SSE2__)
  static __m128i test(__m128i x) noexcept { return simd::alnum(x); }
#endif
};

// An ASCII digit or any byte of a multi-byte character (which might be a non-ASCII digit).
struct DigitOrNonAsciiByte {
  static bool test(char c) noexcept { return is_digit(c) || static_cast<unsigned char>(c) >= 0x80; }
#if defined(__SSE2__)
  static __m128i test(__m128i x) noexcept {
    return _mm_or_si128(simd::digit(x), _mm_cmplt_epi8(x, _mm_setzero_si128()));
  }
#endif
};

struct AlphaByte {
  static bool test(char c) noexcept { return is_alpha(c); }
#if defined(__SSE2__)
  static __m128i test(__m128i x) noexcept { return simd::in_range(simd::fold(x), 'a', 'z'); }
#endif
};

struct HexByte {
  static bool test(char c) noexcept { return is_hex(c); }
#if defined(__SSE2__)
  static __m128i test(__m128i x) noexcept {
    return _mm_or_si128(simd::digit(x), simd::in_range(simd::fold(x), 'a', 'f'));
  }
#endif
};

struct NonAsciiByte {
  static bool test(char c) noexcept { return static_cast<unsigned char>(c) >= 0x80; }
#if defined(__SSE2__)
  static __m128i test(__m128i x) noexcept { return _mm_cmplt_epi8(x, _mm_setzero_si128()); }
#endif
};

// Any byte but an ASCII letter, digit, "_", "." or "-": what ends a credential key or a token.
struct NonTokenByte {
  static bool test(char c) noexcept { return !(is_alnum(c) || c == '_' || c == '.' || c == '-'); }
#if defined(__SSE2__)
  static __m128i test(__m128i x) noexcept {
    return _mm_andnot_si128(simd::alnum(x) | simd::equal(x, '_') | simd::equal(x, '.') | simd::equal(x, '-'),
                            _mm_set1_epi8(-1));
  }
#endif
};

// One of the given ASCII bytes. (The vector "|" is the GCC and Clang vector extension.)
template <char... BYTES>
struct ByteIn {
  static bool test(char c) noexcept { return ((c == BYTES) || ...); }
#if defined(__SSE2__)
  static __m128i test(__m128i x) noexcept { return (_mm_setzero_si128() | ... | simd::equal(x, BYTES)); }
#endif
};

// The first position at or after `pos` whose byte is in `Class`, or text.size().
template <typename Class>
[[nodiscard]] std::size_t find_byte(std::string_view text, std::size_t pos) noexcept {
  const char* data = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  for (; pos + 16 <= n; pos += 16)
    if (const unsigned m = simd::mask(Class::test(simd::load(data + pos)))) return pos + std::countr_zero(m);
  if (pos < n) {
    // The tail through a padded copy: short texts are mostly tail.
    alignas(16) char tail[16] = {};
    std::memcpy(tail, data + pos, n - pos);
    const unsigned m = simd::mask(Class::test(simd::load(tail))) & ((1u << (n - pos)) - 1);
    return m != 0 ? pos + static_cast<std::size_t>(std::countr_zero(m)) : n;
  }
#endif
  for (; pos < n; ++pos)
    if (Class::test(data[pos])) return pos;
  return n;
}

// The last position before `pos` and not before `floor` whose byte is in `Class`, or npos.
template <typename Class>
[[nodiscard]] std::size_t find_byte_before(std::string_view text, std::size_t pos, std::size_t floor = 0) noexcept {
  const char* data = text.data();
#if defined(__SSE2__)
  for (; pos >= floor + 16; pos -= 16)
    if (const unsigned m = simd::mask(Class::test(simd::load(data + pos - 16))))
      return pos - 16 + static_cast<std::size_t>(31 - std::countl_zero(m));
#endif
  for (; pos > floor; --pos)
    if (Class::test(data[pos - 1])) return pos - 1;
  return std::string_view::npos;
}

// The digit and letter-or-digit bits of a whole text, one word per 64-byte block (bit i of word b
// stands for text[64 * b + i]; bytes past the end are in no class). Nearly every shape tests
// these two classes, so a scan of a longer text makes them once for all its detectors instead of
// once per detector and window.
class ClassMaps {
 public:
  explicit ClassMaps(std::string_view text) : text_(text) {
    const char* data = text.data();
    const std::size_t n = text.size();
    const std::size_t words = n / 64 + 2;
    // Short texts (the leaves of a document, one-line calls) keep their words on the stack: a heap
    // block would cost them more than the maps save.
    if (words > INLINE_WORDS) heap_.resize(2 * words);
    std::uint64_t* digit = words > INLINE_WORDS ? heap_.data() : inline_.data();
    digit_ = digit;
    alnum_ = digit + words;
    std::size_t pos = 0;
#if defined(__SSE2__)
    for (; pos + 64 <= n; pos += 64) std::tie(digit_[pos / 64], alnum_[pos / 64]) = block(data + pos);
    // The tail goes through a zeroed block; neither class takes a NUL byte.
    if (pos < n) {
      alignas(16) char tail[64] = {};
      std::memcpy(tail, data + pos, n - pos);
      std::tie(digit_[pos / 64], alnum_[pos / 64]) = block(tail, static_cast<int>((n - pos + 15) / 16));
      pos += 64;
    }
#else
    for (; pos < n; pos += 64) {
      std::uint64_t digit = 0;
      std::uint64_t alnum = 0;
      for (std::size_t k = 0; k < 64 && pos + k < n; ++k) {
        digit |= std::uint64_t{DigitByte::test(data[pos + k])} << k;
        alnum |= std::uint64_t{AlnumByte::test(data[pos + k])} << k;
      }
      digit_[pos / 64] = digit;
      alnum_[pos / 64] = alnum;
    }
#endif
    for (std::size_t w = pos / 64; w < words; ++w) digit_[w] = alnum_[w] = 0;
  }
  ClassMaps(const ClassMaps&) = delete;
  ClassMaps& operator=(const ClassMaps&) = delete;

  // Whether these are the maps of exactly `text` (a piece of it has its own end, so it does not
  // qualify).
  [[nodiscard]] bool of(std::string_view text) const noexcept {
    return text.data() == text_.data() && text.size() == text_.size();
  }
  // The most ASCII digits that stand in a row in the text. A run is read a word at a time from
  // its first bit to its last; a run that fills a word's top carries into the next.
  [[nodiscard]] std::size_t longest_digit_run() const noexcept {
    std::size_t longest = 0;
    std::size_t open = 0;  // the digits of a run that reached the top of the words before
    for (std::size_t w = 0; w * 64 < text_.size(); ++w) {
      const std::uint64_t bits = digit_[w];
      if (bits == ~std::uint64_t{0}) {
        open += 64;
        continue;
      }
      int pos = std::countr_one(bits);
      longest = std::max(longest, open + static_cast<std::size_t>(pos));
      open = 0;
      while (pos < 64 && (bits >> pos) != 0) {
        pos += std::countr_zero(bits >> pos);
        const int ones = std::countr_one(bits >> pos);
        if (pos + ones == 64) {
          open = static_cast<std::size_t>(ones);
          break;
        }
        longest = std::max(longest, static_cast<std::size_t>(ones));
        pos += ones;
      }
    }
    return std::max(longest, open);
  }
  // The bits of the 80 bytes from `base`, a multiple of 64 inside the text, as WindowBits holds
  // them.
  template <typename Class>
  [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> window(std::size_t base) const noexcept {
    const std::uint64_t* words = std::is_same_v<Class, DigitByte> ? digit_ : alnum_;
    return {words[base / 64], words[base / 64 + 1] & 0xFFFF};
  }

 private:
  static constexpr std::size_t INLINE_WORDS = 1024 / 64 + 2;

#if defined(__SSE2__)
  // The first `chunks` 16-byte chunks of the block; the bits of the rest are zero.
  static std::pair<std::uint64_t, std::uint64_t> block(const char* at, int chunks = 4) noexcept {
    std::uint64_t digit = 0;
    std::uint64_t alnum = 0;
#pragma GCC unroll 4
    for (int k = 0; k < chunks; ++k) {
      const __m128i x = simd::load(at + 16 * k);
      digit |= std::uint64_t{simd::mask(DigitByte::test(x))} << (16 * k);
      alnum |= std::uint64_t{simd::mask(AlnumByte::test(x))} << (16 * k);
    }
    return {digit, alnum};
  }
#endif

  std::string_view text_;
  std::uint64_t* digit_;
  std::uint64_t* alnum_;
  std::array<std::uint64_t, 2 * INLINE_WORDS> inline_;
  std::vector<std::uint64_t> heap_;
};

// The maps of the text this thread is scanning, while the scan holds them; windows over that text
// read their digit and letter-or-digit bits from there.
inline thread_local const ClassMaps* scan_class_maps = nullptr;

// Makes the maps of `text` and lends them to the windows of this thread until it ends.
class ScopedClassMaps {
 public:
  explicit ScopedClassMaps(std::string_view text) : maps_(text), previous_(scan_class_maps) { scan_class_maps = &maps_; }
  ScopedClassMaps(const ScopedClassMaps&) = delete;
  ScopedClassMaps& operator=(const ScopedClassMaps&) = delete;
  ~ScopedClassMaps() { scan_class_maps = previous_; }

  [[nodiscard]] const ClassMaps& maps() const noexcept { return maps_; }

 private:
  ClassMaps maps_;
  const ClassMaps* previous_;
};

// Byte classes over a window of 80 bytes from `base` (a block of 64 and the 16 bytes after it),
// as bit masks: bit i stands for text[base + i]; bytes past the end of the text are in no class.
// Shapes are tested at all 64 positions of the block at once by shifting: ahead(k) has bit i set
// iff text[base + i + k] is in the class, for k up to 16.
//
// A shape built in steps (one piece, then the shape of the rest after it) needs its partial results
// over the whole window, not only the block: shifted(k) is ahead(k) for both words, and & and |
// combine whole windows. Bits of bytes past the window shift in as zeros, so a step that needs
// them is false there; a shape whose bits for the block reach no further than 16 bytes on is
// exact in the block.
struct WindowBits {
  std::uint64_t lo = 0;  // text[base, base + 64)
  std::uint64_t hi = 0;  // text[base + 64, base + 80)
  [[nodiscard]] std::uint64_t ahead(int k) const noexcept { return k == 0 ? lo : (lo >> k) | (hi << (64 - k)); }
  [[nodiscard]] WindowBits shifted(int k) const noexcept { return {ahead(k), hi >> k}; }
  friend WindowBits operator&(WindowBits a, WindowBits b) noexcept { return {a.lo & b.lo, a.hi & b.hi}; }
  friend WindowBits operator|(WindowBits a, WindowBits b) noexcept { return {a.lo | b.lo, a.hi | b.hi}; }
};

class Window {
 public:
  static constexpr int MAX_AHEAD = 16;

  // Near the end of the text the window's bytes are copied once into a padded buffer, so every
  // class is still tested 16 bytes at a time: short texts are all tail, and testing each class a
  // byte at a time there cost more than the rest of their scan.
  Window(std::string_view text, std::size_t base) noexcept : Window(text, base, maps_for(text)) {}
  // With the maps maps_for(text) gave, looked up once by a caller that makes many windows: the
  // thread-local look-up is a call of its own in a shared library.
  Window(std::string_view text, std::size_t base, const ClassMaps* maps) noexcept
      : text_(text), base_(base), maps_(maps) {
#if defined(__SSE2__)
    if (base + 16 * CHUNKS > text.size()) {
      const std::size_t present = text.size() > base ? text.size() - base : 0;
      std::memset(padded_, 0, sizeof padded_);
      std::memcpy(padded_, text.data() + base, present);
      present_ = present;
    }
#endif
  }

  template <typename Class>
  [[nodiscard]] WindowBits bits() const noexcept {
    if constexpr (std::is_same_v<Class, DigitByte> || std::is_same_v<Class, AlnumByte>) {
      if (maps_) {
        const auto [lo, hi] = maps_->window<Class>(base_);
        return {lo, hi};
      }
    } else if constexpr (std::is_same_v<Class, AlphaByte>) {
      // ASCII letters are exactly the letters-or-digits that are not digits.
      if (maps_) {
        const auto [digit_lo, digit_hi] = maps_->window<DigitByte>(base_);
        const auto [alnum_lo, alnum_hi] = maps_->window<AlnumByte>(base_);
        return {alnum_lo & ~digit_lo, alnum_hi & ~digit_hi};
      }
    }
#if defined(__SSE2__)
    if (present_ != ALL_PRESENT) return padded_bits<Class>();
#endif
    return {chunk_bits<Class, 4>(base_), chunk_bits<Class, 1>(base_ + 64)};
  }

  [[nodiscard]] std::string_view text() const noexcept { return text_; }
  [[nodiscard]] std::size_t base() const noexcept { return base_; }

  // The maps this thread's scan holds for exactly `text`, or null.
  [[nodiscard]] static const ClassMaps* maps_for(std::string_view text) noexcept {
    return scan_class_maps && scan_class_maps->of(text) ? scan_class_maps : nullptr;
  }

  // Bit i set iff text[base + i] has a start boundary (see start_boundary).
  [[nodiscard]] std::uint64_t start_boundaries() const noexcept { return start_boundaries(bits<AlnumByte>().lo); }
  // The same, from the block's AlnumByte bits when the shape has them anyway. An end boundary at
  // k bytes on is simply ~alnum.ahead(k): past the end of the text no byte is a letter or digit.
  [[nodiscard]] std::uint64_t start_boundaries(std::uint64_t alnum) const noexcept {
    const bool word_before = base_ > 0 && is_alnum(text_[base_ - 1]);
    return ~((alnum << 1) | (word_before ? 1 : 0));
  }

 private:
  static constexpr int CHUNKS = 5;  // 16-byte chunks in the window
  static constexpr std::size_t ALL_PRESENT = 16 * CHUNKS;

#if defined(__SSE2__)
  // The padded bytes past the end of the text may fall in a class (a class may take a NUL byte),
  // so their bits are cleared.
  template <typename Class>
  [[nodiscard]] WindowBits padded_bits() const noexcept {
    const auto chunk = [&](int k) { return std::uint64_t{simd::mask(Class::test(simd::load(padded_ + 16 * k)))}; };
    // Chunks past the text would only have their bits cleared: short texts fill a chunk or two.
    std::uint64_t lo = chunk(0);
    if (present_ > 16) lo |= chunk(1) << 16;
    if (present_ > 32) lo |= chunk(2) << 32;
    if (present_ > 48) lo |= chunk(3) << 48;
    std::uint64_t hi = present_ > 64 ? chunk(4) : 0;
    if (present_ < 64) {
      lo &= (std::uint64_t{1} << present_) - 1;
      hi = 0;
    } else {
      hi &= (std::uint64_t{1} << (present_ - 64)) - 1;
    }
    return {lo, hi};
  }
#endif

  // Bits of the CHUNKS * 16 bytes from `from`.
  template <typename Class, int CHUNKS>
  [[nodiscard]] std::uint64_t chunk_bits(std::size_t from) const noexcept {
    const char* data = text_.data();
    const std::size_t n = text_.size();
    std::uint64_t bits = 0;
#if defined(__SSE2__)
    if (from + 16 * CHUNKS <= n) {
#pragma GCC unroll 4
      for (int k = 0; k < CHUNKS; ++k)
        bits |= std::uint64_t{simd::mask(Class::test(simd::load(data + from + 16 * k)))} << (16 * k);
      return bits;
    }
#endif
    for (std::size_t k = 0; k < 16 * CHUNKS && from + k < n; ++k)
      if (Class::test(data[from + k])) bits |= std::uint64_t{1} << k;
    return bits;
  }

  std::string_view text_;
  std::size_t base_;
  const ClassMaps* maps_;
#if defined(__SSE2__)
  std::size_t present_ = ALL_PRESENT;  // bytes of the text in the window, when it is padded
  alignas(16) char padded_[16 * CHUNKS];
#endif
};

// The positions where `Shape` may begin, one 64-byte block at a time: Shape::candidates(window)
// returns the mask of the block's positions that pass its necessary conditions. A detector then
// applies its exact rules only there, and skips positions where they would fail anyway.
template <typename Shape>
class ShapeStarts {
 public:
  explicit ShapeStarts(std::string_view text) noexcept : text_(text), maps_(Window::maps_for(text)) {}

  // The first candidate position at or after `pos`, or text.size().
  [[nodiscard]] std::size_t next(std::size_t pos) noexcept {
    while (pos < text_.size()) {
      const std::size_t block = pos & ~std::size_t{63};
      if (block != block_ || !loaded_) {
        block_ = block;
        loaded_ = true;
        bits_ = Shape::candidates(Window(text_, block, maps_));
      }
      if (const std::uint64_t m = bits_ & (~std::uint64_t{0} << (pos - block_))) return block_ + std::countr_zero(m);
      pos = block_ + 64;
    }
    return text_.size();
  }

 private:
  std::string_view text_;
  const ClassMaps* maps_;
  std::size_t block_ = 0;
  std::uint64_t bits_ = 0;
  bool loaded_ = false;
};

// The first position at or after `pos` where `literal` (two bytes or more) stands, or npos. Only
// places whose first and last bytes both fit are compared in full.
[[nodiscard]] inline std::size_t find_literal(std::string_view text, std::size_t pos,
                                              std::string_view literal) noexcept {
  const char* data = text.data();
  const std::size_t n = text.size();
  const std::size_t last = literal.size() - 1;
#if defined(__SSE2__)
  for (; pos + last + 16 <= n; pos += 16) {
    unsigned m = simd::mask(_mm_and_si128(simd::equal(simd::load(data + pos), literal.front()),
                                          simd::equal(simd::load(data + pos + last), literal.back())));
    for (; m != 0; m &= m - 1) {
      const std::size_t at = pos + static_cast<std::size_t>(std::countr_zero(m));
      if (text.substr(at, literal.size()) == literal) return at;
    }
  }
#endif
  for (; pos + last < n; ++pos)
    if (data[pos] == literal.front() && text.substr(pos, literal.size()) == literal) return pos;
  return std::string_view::npos;
}

// The first position p at or after `pos` where text[p], text[p + 1] equal, in ASCII case, the
// letters (a0, a1) or (b0, b1), given in lower case; or text.size(). Used to find keywords.
[[nodiscard]] inline std::size_t find_letter_pair(std::string_view text, std::size_t pos, char a0, char a1, char b0,
                                                  char b1) noexcept {
  const char* data = text.data();
  const std::size_t n = text.size();
  if (n < 2) return n;
#if defined(__SSE2__)
  for (; pos + 17 <= n; pos += 16) {
    const __m128i first = simd::fold(simd::load(data + pos));
    const __m128i second = simd::fold(simd::load(data + pos + 1));
    const __m128i a = _mm_and_si128(simd::equal(first, a0), simd::equal(second, a1));
    const __m128i b = _mm_and_si128(simd::equal(first, b0), simd::equal(second, b1));
    if (const unsigned m = simd::mask(_mm_or_si128(a, b))) return pos + std::countr_zero(m);
  }
  if (pos + 1 < n) {
    // The tail (at most 16 bytes) through a padded copy; pairs must lie wholly in the text.
    alignas(16) char tail[17] = {};
    std::memcpy(tail, data + pos, n - pos);
    const __m128i first = simd::fold(simd::load(tail));
    const __m128i second = simd::fold(simd::load(tail + 1));
    const __m128i a = _mm_and_si128(simd::equal(first, a0), simd::equal(second, a1));
    const __m128i b = _mm_and_si128(simd::equal(first, b0), simd::equal(second, b1));
    const unsigned m = simd::mask(_mm_or_si128(a, b)) & ((1u << (n - pos - 1)) - 1);
    return m != 0 ? pos + static_cast<std::size_t>(std::countr_zero(m)) : n;
  }
#endif
  for (; pos + 1 < n; ++pos) {
    const char first = static_cast<char>(data[pos] | 0x20);
    const char second = static_cast<char>(data[pos + 1] | 0x20);
    if ((first == a0 && second == a1) || (first == b0 && second == b1)) return pos;
  }
  return n;
}

}  // namespace quilbay::detectors::internal

#endif  // QUILBAY_DETECTORS_BYTE_SEARCH_H_
