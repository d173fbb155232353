#include "quilbay/detectors/anchor_sites.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "detectors/byte_search.h"

namespace quilbay::detectors {
namespace {

constexpr std::size_t ANCHORS = 3;

// Appends every position of every literal to its list, in ascending order. Literals shorter
// than the text's tail are looked for byte by byte there.
template <bool JWT>
void walk(std::string_view text, std::array<std::vector<std::size_t>, ANCHORS>& sites) {
  const char* data = text.data();
  const std::size_t n = text.size();
  // Only the literal that begins with the byte at `at` can stand there.
  const auto check = [&](std::size_t at) {
    const auto anchor =
        data[at] == ':' ? Anchor::uri_separator : data[at] == '-' ? Anchor::pem_begin : Anchor::jwt_header;
    if (anchor == Anchor::jwt_header && (!JWT || data[at] != 'e')) return;
    if (text.substr(at).starts_with(anchor_literal(anchor))) sites[static_cast<std::size_t>(anchor)].push_back(at);
  };
  std::size_t pos = 0;
#if defined(__SSE2__)
  // The first byte of each literal with another of its bytes (the last, or the third).
  using namespace internal;
  const auto hits_at = [](const char* at) {
    const __m128i here = simd::load(at), two = simd::load(at + 2);
    __m128i hits = (simd::equal(here, ':') & simd::equal(two, '/')) |
                   (simd::equal(here, '-') & simd::equal(simd::load(at + 9), 'N'));
    if constexpr (JWT) hits |= simd::equal(here, 'e') & simd::equal(two, 'J');
    return simd::mask(hits);
  };
  for (; pos + 9 + 16 <= n; pos += 16)
    for (unsigned m = hits_at(data + pos); m != 0; m &= m - 1) check(pos + static_cast<std::size_t>(std::countr_zero(m)));
  // The tail (fewer than 25 bytes; all of a short text) through a zeroed copy, where no literal
  // stands: a one-line text would otherwise be looked at a byte at a time.
  if (pos < n) {
    alignas(16) char tail[2 * 16 + 9 + 16] = {};
    std::memcpy(tail, data + pos, n - pos);
    for (std::size_t k = 0; pos + k < n; k += 16)
      for (unsigned m = hits_at(tail + k); m != 0; m &= m - 1)
        if (const std::size_t at = pos + k + static_cast<std::size_t>(std::countr_zero(m)); at < n) check(at);
    return;
  }
#endif
  for (; pos < n; ++pos)
    if (data[pos] == ':' || data[pos] == '-' || (JWT && data[pos] == 'e')) check(pos);
}

}  // namespace

void AnchorSites::find_all() {
  if (jwt_headers_)
    walk<true>(text_, sites_);
  else
    walk<false>(text_, sites_);
  found_ = true;
}

std::size_t AnchorSites::next(Anchor anchor, std::size_t pos) {
  if (anchor == Anchor::jwt_header && !jwt_headers_) throw std::logic_error("JWT headers were not looked for");
  if (!found_) find_all();
  const auto& list = sites_[static_cast<std::size_t>(anchor)];
  const auto at = std::lower_bound(list.begin(), list.end(), pos);
  return at == list.end() ? std::string_view::npos : *at;
}

}  // namespace quilbay::detectors
