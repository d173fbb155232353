// US ZIP codes, five digits or ZIP+4. A single-pass byte scanner; no patterns.
#include <cstddef>
#include <string_view>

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

}  // namespace

void detect_zip_code(std::string_view text, Candidates& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (internal::is_digit(text[i]) && internal::start_boundary(text, i)) {
      if (const std::size_t end = zip_end(text, i)) {
        out.push_back({i, end, Label::ZIP_CODE});
        i = end;
        continue;
      }
    }
    ++i;
  }
}

}  // namespace quilbay::detectors
