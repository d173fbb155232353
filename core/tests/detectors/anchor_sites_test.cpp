// The shared literal positions must answer exactly what a search of the text from the same
// position answers, for every literal, including literals that straddle the end of the vector
// blocks and the scalar tail.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quilbay/detectors/anchor_sites.h"

namespace quilbay::detectors {
namespace {

TEST(AnchorSites, AgreesWithASearchFromEveryPosition) {
  constexpr std::string_view PIECES[] = {"://", ":/", ":", "/", "-----BEGIN", "----BEGIN", "------BEGIN ", "-", "N",
                                         "eyJ", "ey", "e", "J", "x", " ", "\n", "é", "BEGIN", "https://a"};
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = static_cast<int>(rng() % 40); n > 0; --n) text += PIECES[rng() % std::size(PIECES)];
    for (const bool jwt : {false, true}) {
      AnchorSites sites(text, jwt);
      for (const Anchor anchor : {Anchor::uri_separator, Anchor::pem_begin, Anchor::jwt_header}) {
        if (anchor == Anchor::jwt_header && !jwt) continue;
        for (std::size_t pos = 0; pos <= text.size() + 1; ++pos)
          ASSERT_EQ(sites.next(anchor, pos), std::string_view(text).find(anchor_literal(anchor), pos))
              << "anchor " << static_cast<int>(anchor) << " from " << pos << " in: " << text;
      }
    }
  }
}

TEST(AnchorSites, JwtHeadersAreOnlyAnsweredWhenLookedFor) {
  AnchorSites sites("a=eyJ", false);
  EXPECT_THROW((void)sites.next(Anchor::jwt_header, 0), std::logic_error);
}

}  // namespace
}  // namespace quilbay::detectors
