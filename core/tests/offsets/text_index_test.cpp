// TextIndex: byte <-> code-point lookups in any order, checkpoints, out-of-range keys.
#include "quilbay/offsets/text_index.h"

#include <gtest/gtest.h>

#include <string>

namespace quilbay {
namespace {

TEST(TextIndex, ByteKeyInsideCharacterYieldsFollowingBoundary) {
  TextIndex index("é");
  EXPECT_EQ(index.locate(1, OffsetUnit::Byte), (TextPosition{2, 1}));
}

TEST(TextIndex, KeysPastTheEndYieldTheEnd) {
  TextIndex index("aé");
  EXPECT_EQ(index.locate(99, OffsetUnit::CodePoint), (TextPosition{3, 2}));
  EXPECT_EQ(index.locate(99, OffsetUnit::Byte), (TextPosition{3, 2}));
  TextIndex empty("");
  EXPECT_EQ(empty.locate(0, OffsetUnit::Byte), (TextPosition{0, 0}));
  EXPECT_EQ(empty.locate(5, OffsetUnit::CodePoint), (TextPosition{0, 0}));
}

// Mixed widths: code point i starts at byte 3*(i/2) + (i%2) for "aé" repeated... computed below.
TEST(TextIndex, AnyLookupOrderGivesTheSameAnswers) {
  std::string text;
  std::vector<TextPosition> expected;  // every boundary
  for (int i = 0; i < 3000; ++i) {
    expected.push_back({text.size(), static_cast<std::uint64_t>(i)});
    text += (i % 3 == 0) ? "€" : (i % 3 == 1 ? "a" : "é");
  }
  expected.push_back({text.size(), 3000});

  TextIndex forward(text);
  for (const auto& p : expected) {
    EXPECT_EQ(forward.locate(p.codepoint, OffsetUnit::CodePoint), p);
    EXPECT_EQ(forward.locate(p.byte, OffsetUnit::Byte), p);
  }
  EXPECT_EQ(forward.checkpoints().size(), 3000u / 256);

  TextIndex backward(text);
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
    EXPECT_EQ(backward.locate(it->codepoint, OffsetUnit::CodePoint), *it);
    EXPECT_EQ(backward.locate(it->byte, OffsetUnit::Byte), *it);
  }
  for (const auto& c : forward.checkpoints()) EXPECT_EQ(c.codepoint % 256, 0u);
}

}  // namespace
}  // namespace quilbay
