// Near the end of the text the byte scanners test a zero-padded copy of the last bytes. A class
// that takes the NUL byte would see the padding as hits unless it is cut off; these checks hold
// such a class to its one-byte-at-a-time definition at every length and start position.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "detectors/byte_search.h"

namespace quilbay::detectors::internal {
namespace {

struct NotLetterByte {
  static bool test(char c) noexcept { return !is_alpha(c); }
#if defined(__SSE2__)
  static __m128i test(__m128i x) noexcept {
    return _mm_andnot_si128(simd::in_range(simd::fold(x), 'a', 'z'), _mm_set1_epi8(-1));
  }
#endif
};

struct NotLetterShape {
  static std::uint64_t candidates(const Window& w) noexcept { return w.bits<NotLetterByte>().lo; }
};
struct NotLetterFarAheadShape {
  static std::uint64_t candidates(const Window& w) noexcept {
    return w.bits<NotLetterByte>().ahead(Window::MAX_AHEAD);
  }
};

TEST(ByteSearchTail, PaddingIsNeverAHit) {
  for (std::size_t length = 0; length <= 150; ++length) {
    // Letters throughout, except one non-letter somewhere in some texts.
    for (std::size_t hole = 0; hole <= length; hole += 7) {
      std::string text(length, 'q');
      if (hole < length) text[hole] = '7';
      const auto first = [&](std::size_t pos, std::size_t ahead) {
        for (; pos + ahead < text.size(); ++pos)
          if (NotLetterByte::test(text[pos + ahead])) return pos;
        return text.size();
      };
      ShapeStarts<NotLetterShape> starts(text);
      ShapeStarts<NotLetterFarAheadShape> far_ahead(text);
      for (std::size_t pos = 0; pos <= length; ++pos) {
        ASSERT_EQ(find_byte<NotLetterByte>(text, pos), first(pos, 0)) << length << " " << hole << " " << pos;
        ASSERT_EQ(starts.next(pos), first(pos, 0)) << length << " " << hole << " " << pos;
        ASSERT_EQ(far_ahead.next(pos), first(pos, Window::MAX_AHEAD)) << length << " " << hole << " " << pos;
      }
    }
  }
}

}  // namespace
}  // namespace quilbay::detectors::internal
