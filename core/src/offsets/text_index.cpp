// The lazy offset index: one forward walk, a checkpoint every 256 code points.
#include "quilbay/offsets/text_index.h"

#include <algorithm>

namespace quilbay {
namespace {

constexpr std::uint64_t CHECKPOINT_SPACING = 256;

// Length of the UTF-8 sequence led by `lead`. Continuation or invalid lead bytes count as one
// byte so the walk always advances; valid UTF-8 never exercises that path.
std::uint64_t sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::uint64_t offset_in(const TextPosition& p, OffsetUnit unit) noexcept {
  return unit == OffsetUnit::Byte ? p.byte : p.codepoint;
}

}  // namespace

TextPosition TextIndex::locate(std::uint64_t key, OffsetUnit unit) {
  if (offset_in(furthest_, unit) == key) return furthest_;

  TextPosition current = furthest_;
  if (offset_in(furthest_, unit) > key) {
    auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), key,
                                  [unit](std::uint64_t k, const TextPosition& p) { return k < offset_in(p, unit); });
    current = after == checkpoints_.begin() ? TextPosition{} : *std::prev(after);
  }

  const auto size = static_cast<std::uint64_t>(text_.size());
  while (current.byte < size && offset_in(current, unit) < key) {
    current.byte = std::min(size, current.byte + sequence_length(static_cast<unsigned char>(text_[current.byte])));
    current.codepoint += 1;
    if (current.byte > furthest_.byte) {
      furthest_ = current;
      if (current.codepoint % CHECKPOINT_SPACING == 0) checkpoints_.push_back(current);
    }
  }
  return current;
}

}  // namespace quilbay
