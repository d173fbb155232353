// finalize: the code-point ranges of the findings (ordering and contract checks are tested with
// overlap_preference). The ranges come from counting bytes in blocks, so the texts mix one- to
// four-byte characters and put candidates next to block edges, at the very end of the text and
// after a run of multi-byte characters long enough to overflow a per-byte counter.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quilbay/scan/scan.h"

namespace quilbay {
namespace {

// The code-point offset of every character boundary, counted one byte at a time.
std::uint64_t codepoints_before(std::string_view text, std::uint64_t byte) {
  std::uint64_t count = 0;
  for (std::uint64_t i = 0; i < byte; ++i) count += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  return count;
}

std::vector<std::uint64_t> boundaries(std::string_view text) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) out.push_back(i);
  return out;
}

TEST(Finalize, CodepointRangesOfEveryCandidate) {
  std::string long_run;
  for (int k = 0; k < 5000; ++k) long_run += "\u00e9";
  const std::string texts[] = {
      "plain ascii text, long enough for several words of eight bytes",
      "Zo\u00eb 415-555-2671 \u65e5\u672c\u8a9e \U0001f600 end",
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9x",
      long_run + "tail " + long_run + "\u20ac",
  };
  for (const std::string& text : texts) {
    const std::vector<std::uint64_t> edges = boundaries(text);
    Candidates candidates;
    // Every span between boundaries for the short texts; a sample of them for the long one.
    const std::size_t step = edges.size() > 100 ? 97 : 1;
    for (std::size_t a = 0; a < edges.size(); a += step)
      for (std::size_t b = a + 1; b < edges.size(); b += step) candidates.push_back({edges[a], edges[b], Label::EMAIL});
    for (std::size_t a = 0; a + 1 < edges.size(); a += step)
      candidates.push_back({edges[a], text.size(), Label::PHONE});
    const std::size_t count = candidates.size();
    const std::vector<Finding> findings = finalize(text, candidates);
    ASSERT_EQ(findings.size(), count);
    for (const Finding& f : findings) {
      ASSERT_EQ(f.codepoint_range.start, codepoints_before(text, f.byte_range.start)) << f.byte_range.start;
      ASSERT_EQ(f.codepoint_range.end, codepoints_before(text, f.byte_range.end)) << f.byte_range.end;
    }
  }
}

}  // namespace
}  // namespace quilbay
