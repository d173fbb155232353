// US ZIP codes, five digits or ZIP+4. A single-pass byte scanner; no patterns.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "detectors/byte_search.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace {

bool digits(std::string_view text, std::size_t from, std::size_t count) noexcept {
  if (from > text.size() || text.size() - from < count) return false;
  for (std::size_t i = from; i < from + count; ++i)
    if (!internal::is_digit(text[i])) return false;
  return true;
}

// End of the ZIP code at `i`, or 0. A dash after five digits commits to ZIP+4: "12345-67" is
// not read as "12345".
std::size_t zip_end(std::string_view text, std::size_t i) noexcept {
  if (!digits(text, i, 5)) return 0;
  std::size_t end = i + 5;
  if (end < text.size() && text[end] == '-') {
    if (!digits(text, end + 1, 4)) return 0;
    end += 5;
  }
  return internal::end_boundary(text, end) ? end : 0;
}

// Necessary for the layouts zip_end accepts, at a start boundary: five digits and an end
// boundary, or five digits, "-", four digits and an end boundary. Both have five digits and then
// a byte that is no letter or digit (or the end), which is all that is tested: the dashed form's
// own test would need a class of its own and rules out little.
struct ZipShape {
  static std::uint64_t candidates(const internal::Window& w) noexcept {
    const auto digit = w.bits<internal::DigitByte>();
    if (digit.lo == 0) return 0;  // every layout starts with a digit
    const auto d = [&](int k) { return digit.ahead(k); };
    const std::uint64_t five = d(0) & d(1) & d(2) & d(3) & d(4);
    if (five == 0) return 0;
    const auto word = w.bits<internal::AlnumByte>();
    return w.start_boundaries(word.lo) & five & ~word.ahead(5);
  }
};

}  // namespace

void detect_zip_code(std::string_view text, Candidates& out) {
  internal::ShapeStarts<ZipShape> starts(text);
  std::size_t i = starts.next(0);
  while (i < text.size()) {
    if (const std::size_t end = zip_end(text, i)) {
      out.push_back({i, end, Label::ZIP_CODE});
      i = starts.next(end);
    } else {
      i = starts.next(i + 1);
    }
  }
}

}  // namespace quilbay::detectors
