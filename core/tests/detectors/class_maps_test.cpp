// A scan of a longer text lends its windows the digit and letter-or-digit bits made once for the
// whole text. A window must read exactly what it would have tested itself, at every block, in the
// padded tail and past the end, and a piece of the scanned text must not borrow them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "detectors/byte_search.h"

namespace quilbay::detectors::internal {
namespace {

using namespace std::string_view_literals;

struct Bits {
  WindowBits digit, alnum, alpha;
  friend bool operator==(const Bits& a, const Bits& b) {
    return a.digit.lo == b.digit.lo && a.digit.hi == b.digit.hi && a.alnum.lo == b.alnum.lo &&
           a.alnum.hi == b.alnum.hi && a.alpha.lo == b.alpha.lo && a.alpha.hi == b.alpha.hi;
  }
};

Bits bits_at(std::string_view text, std::size_t base) {
  const Window w(text, base);
  return {w.bits<DigitByte>(), w.bits<AlnumByte>(), w.bits<AlphaByte>()};
}

TEST(ClassMaps, WindowsReadWhatTheyWouldTest) {
  // Digits, letters in both cases, the bytes next to their ranges, multi-byte characters and NUL.
  constexpr std::string_view BYTES = "09/:@AZ[`az{ \n\0\xC3\xA9\xEF\xBC\x91-._"sv;
  std::mt19937 rng(20261214);
  for (std::size_t length : {0, 1, 15, 16, 63, 64, 65, 79, 80, 81, 127, 128, 129, 200, 1000, 1087, 1088, 4099}) {
    std::string text;
    for (std::size_t k = 0; k < length; ++k) text += BYTES[rng() % BYTES.size()];
    // A piece that starts where the text starts has its own end, so it tests its own bytes.
    const std::string_view piece = std::string_view(text).substr(0, length / 2);
    std::vector<Bits> plain, plain_piece;
    for (std::size_t base = 0; base < length; base += 64) {
      plain.push_back(bits_at(text, base));
      plain_piece.push_back(bits_at(piece, base));
    }
    {
      const ScopedClassMaps maps(text);
      ASSERT_TRUE(scan_class_maps->of(text));
      for (std::size_t base = 0, k = 0; base < length; base += 64, ++k) {
        ASSERT_EQ(bits_at(text, base), plain[k]) << "length " << length << " base " << base;
        ASSERT_EQ(bits_at(piece, base), plain_piece[k]) << "length " << length << " base " << base;
      }
    }
    EXPECT_EQ(scan_class_maps, nullptr);
  }
}

// Runs of digits that cross blocks, fill them, touch either end of the text, and lengths on both
// sides of where the maps move from the stack to the heap.
TEST(ClassMaps, DigitRunsAreThoseOfTheText) {
  std::mt19937 rng(20261215);
  for (std::size_t length : {1, 9, 10, 63, 64, 65, 127, 128, 130, 1087, 1088, 1200}) {
    for (int round = 0; round < 200; ++round) {
      // Mostly digits, broken more or less often, so that runs of every length up to 64 occur.
      const unsigned gap = 2 + static_cast<unsigned>(round) % 80;
      std::string text;
      for (std::size_t k = 0; k < length; ++k)
        text += rng() % gap == 0 ? "a-/:\xC3\xA9"[rng() % 6] : static_cast<char>('0' + rng() % 10);
      std::size_t longest = 0;
      for (std::size_t k = 0, run = 0; k < length; ++k) {
        run = is_digit(text[k]) ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      ASSERT_EQ(ClassMaps(text).longest_digit_run(), longest) << "length " << length << " round " << round;
    }
    // Digits alone: the run fills every word and ends with the text.
    EXPECT_EQ(ClassMaps(std::string(length, '7')).longest_digit_run(), length);
  }
}

}  // namespace
}  // namespace quilbay::detectors::internal
