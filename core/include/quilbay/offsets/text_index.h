// Lazy byte <-> code-point offset index over one borrowed UTF-8 text. One per text and call;
// not shared between threads.
#ifndef QUILBAY_OFFSETS_TEXT_INDEX_H_
#define QUILBAY_OFFSETS_TEXT_INDEX_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace quilbay {

// One character boundary, as both offsets.
struct TextPosition {
  std::uint64_t byte = 0;
  std::uint64_t codepoint = 0;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

enum class OffsetUnit : std::uint8_t {
  Byte,       // the key counts UTF-8 bytes
  CodePoint,  // the key counts Unicode scalar values
};

class TextIndex {
 public:
  // Borrows `text`, which must outlive the index. Does no work until the first lookup.
  explicit TextIndex(std::string_view text) noexcept : text_(text) {}

  // The first character boundary whose offset in `unit` is >= `key`, or the end of the text.
  // A byte key inside a multi-byte character yields the boundary after that character.
  // Increasing keys cost amortised O(1); an earlier key walks at most 255 characters.
  [[nodiscard]] TextPosition locate(std::uint64_t key, OffsetUnit unit);

  // Checkpoints recorded so far (one per 256 code points walked); exposed for tests.
  [[nodiscard]] const std::vector<TextPosition>& checkpoints() const noexcept { return checkpoints_; }

 private:
  std::string_view text_;
  TextPosition furthest_;
  std::vector<TextPosition> checkpoints_;
};

}  // namespace quilbay

#endif  // QUILBAY_OFFSETS_TEXT_INDEX_H_
