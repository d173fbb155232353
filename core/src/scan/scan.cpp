// The scan pipeline: eligible detectors into one candidate list, then sort, de-duplicate and
// convert. Also the preference order among overlapping findings.
#include "quilbay/scan/scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "detectors/byte_search.h"
#include "internal/unicode.h"
#include "quilbay/detectors/detectors.h"
#include "quilbay/scan/registry.h"

namespace quilbay {
namespace {

bool eligible_under(const DetectorRegistration& registration, const ScanConfig& config) {
  switch (registration.activation) {
    case ActivationKind::default_:
      break;
    case ActivationKind::locale:
      if (!config.locale || locale_activation(*config.locale) != LocaleActivation::activating) return false;
      break;
    case ActivationKind::scan_config:
      if (!config.detect_uuid) return false;
      break;
  }
  if (!config.entities) return true;
  return std::ranges::any_of(registration.labels, [&](Label label) {
    return config.entities->contains(entity_type_name(label));
  });
}

// Asked for every row of every scan, and nearly always of a default row under a configuration
// without an entity list: that answer takes no call.
inline bool eligible(const DetectorRegistration& registration, const ScanConfig& config) {
  return (registration.activation == ActivationKind::default_ && !config.entities) ||
         eligible_under(registration, config);
}

constexpr std::size_t SUMMARY_LIMIT = 1024;
constexpr std::size_t CLASS_MAPS_LIMIT = std::size_t{64} << 20;

// The bytes the registry's prerequisites name, one bit each, and each row's set of them, so that
// a text is summarised with one table lookup per byte.
class PrerequisiteBytes {
 public:
  // Rows of the registry first, then those of the extended registry.
  PrerequisiteBytes() {
    std::uint32_t next = 1;
    for (const auto rows : {registry(), extended_registry()}) {
      for (const auto& registration : rows) {
        std::uint32_t row = 0;
        for (const char c : registration.needs.bytes) {
          auto& bit = bit_of_[static_cast<unsigned char>(c)];
          if (bit == 0) {
            if (next == 0) throw std::logic_error("more prerequisite bytes than bits");
            bit = next;
            next <<= 1;
          }
          row |= bit;
        }
        rows_.push_back(row);
      }
    }
  }
  [[nodiscard]] std::uint32_t bit_of(unsigned char byte) const noexcept { return bit_of_[byte]; }
  [[nodiscard]] std::uint32_t row(std::size_t index) const noexcept { return rows_[index]; }

 private:
  std::array<std::uint32_t, 256> bit_of_{};
  std::vector<std::uint32_t> rows_;
};

const PrerequisiteBytes& prerequisite_bytes() {
  static const PrerequisiteBytes table;
  return table;
}

// Which prerequisite bytes a text holds, and how many ASCII digits.
class TextSummary {
 public:
  TextSummary(std::string_view text, const PrerequisiteBytes& bytes) noexcept : bytes_(bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Digits sixteen at a time: a byte is one when, less '0', it is below 10 unsigned, which a
    // signed compare gives after flipping the top bit. Each lane counts its digits (a summarised
    // text has too few blocks to overflow one), and the lanes are summed once at the end, without
    // a bit count per block (a library call where the processor's is not assumed). The last block
    // overlaps the one before and counts only its new bytes.
    static_assert(SUMMARY_LIMIT / 16 + 1 < 256);
    if (size >= 16) {
      const auto digit_lanes = [](const unsigned char* at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i shifted = _mm_xor_si128(_mm_sub_epi8(block, _mm_set1_epi8('0')), _mm_set1_epi8(-128));
        return _mm_cmplt_epi8(shifted, _mm_set1_epi8(-128 + 10));  // -1 in each digit's lane
      };
      __m128i counts = _mm_setzero_si128();
      for (; i + 16 <= size; i += 16) counts = _mm_sub_epi8(counts, digit_lanes(data + i));
      if (i < size) {
        const auto lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i fresh = _mm_cmpgt_epi8(lane, _mm_set1_epi8(static_cast<char>(15 - (size - i))));
        counts = _mm_sub_epi8(counts, _mm_and_si128(digit_lanes(data + size - 16), fresh));
      }
      const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
      digits_ = static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
      i = size;
    }
#endif
    for (; i < size; ++i) digits_ += static_cast<unsigned>(data[i] - '0') < 10;
    std::uint32_t present = 0;
    std::size_t k = 0;
    for (; k + 4 <= size; k += 4)
      present |= bytes.bit_of(data[k]) | bytes.bit_of(data[k + 1]) | bytes.bit_of(data[k + 2]) | bytes.bit_of(data[k + 3]);
    for (; k < size; ++k) present |= bytes.bit_of(data[k]);
    present_ = present;
  }
  [[nodiscard]] std::size_t digits() const noexcept { return digits_; }
  // Whether registry row `index` may find something in the text; `maps` are the text's class maps,
  // if made, which tell digit runs.
  [[nodiscard]] bool holds(std::size_t index, const Prerequisite& needs,
                           const std::optional<detectors::internal::ScopedClassMaps>& maps) noexcept {
    if (needs.digits != Prerequisite::NO_DIGITS && digits_ >= needs.digits &&
        (needs.digit_run == 0 || !maps || longest_digit_run(maps->maps()) >= needs.digit_run))
      return true;
    return (present_ & bytes_.row(index)) != 0;
  }

 private:
  // Found once, when a row first asks: several rows need runs of different lengths.
  std::size_t longest_digit_run(const detectors::internal::ClassMaps& maps) noexcept {
    if (longest_run_ == UNKNOWN) longest_run_ = maps.longest_digit_run();
    return longest_run_;
  }

  static constexpr std::size_t UNKNOWN = static_cast<std::size_t>(-1);
  const PrerequisiteBytes& bytes_;
  std::uint32_t present_ = 0;
  std::size_t digits_ = 0;
  std::size_t longest_run_ = UNKNOWN;
};

using internal::is_continuation_byte;

void check_candidate(std::string_view text, const Candidate& c) {
  const auto size = static_cast<std::uint64_t>(text.size());
  const bool ok = c.start < c.end && c.end <= size && !is_continuation_byte(text[c.start]) &&
                  (c.end == size || !is_continuation_byte(text[c.end]));
  if (!ok) throw InvariantViolation("detector emitted a candidate outside the text's character boundaries");
}

// Whether every byte is below 0x80, eight bytes at a time.
bool all_ascii(std::string_view text) noexcept {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & HIGH_BITS) return false;
  }
  for (; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

// Bit b % 64 of word b / 64: text[64b, 64b + 64) holds a byte from 0x80 up.
std::vector<std::uint64_t> non_ascii_blocks(std::string_view text) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
  std::vector<std::uint64_t> blocks((text.size() + 4095) / 4096, 0);
  std::size_t block = 0;
#if defined(__SSE2__)
  for (; block * 64 + 64 <= text.size(); ++block) {
    const auto* data = reinterpret_cast<const __m128i*>(text.data() + block * 64);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(data), _mm_loadu_si128(data + 1)),
                                     _mm_or_si128(_mm_loadu_si128(data + 2), _mm_loadu_si128(data + 3)));
    if (_mm_movemask_epi8(any) != 0) blocks[block / 64] |= std::uint64_t{1} << (block % 64);
  }
#endif
  for (; block * 64 < text.size(); ++block) {
    const std::size_t from = block * 64;
    const std::size_t to = std::min(text.size(), from + 64);
    std::uint64_t high = 0;
    std::size_t i = from;
    for (; i + 8 <= to; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      high |= word;
    }
    for (; i < to; ++i) high |= static_cast<unsigned char>(text[i]);
    if (high & HIGH_BITS) blocks[block / 64] |= std::uint64_t{1} << (block % 64);
  }
  return blocks;
}

// Code points in text[from, to): the bytes that are not UTF-8 continuation bytes (10xxxxxx).
std::uint64_t codepoints_between(std::string_view text, std::uint64_t from, std::uint64_t to) noexcept {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
  std::uint64_t continuation = 0;
  std::uint64_t i = from;
#if defined(__SSE2__)
  // Continuation bytes are the bytes below -64 as signed values. Each comparison adds one per such
  // byte to a byte counter, which is summed before it can overflow.
  const __m128i below = _mm_set1_epi8(-64);
  while (i + 16 <= to) {
    __m128i counts = _mm_setzero_si128();
    for (int round = 0; round < 255 && i + 16 <= to; ++round, i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      counts = _mm_sub_epi8(counts, _mm_cmplt_epi8(bytes, below));
    }
    // Two sums of eight counters each, in the low 32 bits of each half.
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    continuation += static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
                    static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  // Bit 7 set and bit 6 clear; shifting left by one lines each byte's bit 6 up with its bit 7.
  // The multiplication adds up the one bit left per byte in the top byte.
  const auto count_word = [&](std::uint64_t word) {
    const std::uint64_t marks = (word & ~(word << 1) & HIGH_BITS) >> 7;
    continuation += (marks * 0x0101010101010101u) >> 56;
  };
  for (; i + 8 <= to; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    count_word(word);
  }
  if constexpr (std::endian::native == std::endian::little) {
    // The last few bytes as one word, where the text lets eight bytes be read, keeping only the
    // bytes before `to` (the low ones on this byte order).
    if (i < to && i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      count_word(word & (~std::uint64_t{0} >> (8 * (8 - (to - i)))));
      i = to;
    }
  }
  for (; i < to; ++i) continuation += is_continuation_byte(text[i]);
  return (to - from) - continuation;
}

// Function objects rather than pointers, so that the merges and the de-duplication inline them.
constexpr auto candidate_before = [](const Candidate& a, const Candidate& b) noexcept {
  if (a.start != b.start) return a.start < b.start;
  if (a.end != b.end) return a.end > b.end;
  if (a.label != b.label) return a.label < b.label;
  return a.rule < b.rule;
};

// One finding per span and label: of the rules that found it, the first in Rule order names it,
// so a catalog detector keeps its name wherever an extended rule agrees with it.
constexpr auto same_span_and_label = [](const Candidate& a, const Candidate& b) noexcept {
  return a.start == b.start && a.end == b.end && a.label == b.label;
};

// Each detector appends in ascending start order, so the list is a few sorted runs; merging
// neighbouring runs until one is left is much cheaper than sorting it from scratch, and gives the
// same order (candidates equal under the order are identical).
void sort_candidates(Candidates& candidates) {
  // Most short texts give one sorted run or none: nothing to merge, and nothing to allocate.
  std::size_t first_break = 1;
  while (first_break < candidates.size() && !candidate_before(candidates[first_break], candidates[first_break - 1]))
    ++first_break;
  if (first_break >= candidates.size()) return;
  std::vector<std::size_t> bounds{0, first_break};
  for (std::size_t i = first_break + 1; i < candidates.size(); ++i)
    if (candidate_before(candidates[i], candidates[i - 1])) bounds.push_back(i);
  bounds.push_back(candidates.size());
  while (bounds.size() > 2) {
    std::vector<std::size_t> merged{0};
    for (std::size_t k = 0; k + 2 < bounds.size(); k += 2) {
      std::inplace_merge(candidates.begin() + static_cast<std::ptrdiff_t>(bounds[k]),
                         candidates.begin() + static_cast<std::ptrdiff_t>(bounds[k + 1]),
                         candidates.begin() + static_cast<std::ptrdiff_t>(bounds[k + 2]), candidate_before);
      merged.push_back(bounds[k + 2]);
    }
    if (bounds.size() % 2 == 0) merged.push_back(bounds.back());
    bounds = std::move(merged);
  }
}

// IEEE 754 totalOrder key of a 32-bit float: larger key, larger value; -0.0 below 0.0.
std::int32_t total_order_key(float value) noexcept {
  const auto bits = std::bit_cast<std::int32_t>(value);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

std::uint64_t codepoint_length(const Finding& f) noexcept {
  return f.codepoint_range.end - f.codepoint_range.start;
}

}  // namespace

void detect(std::string_view text, const ScanConfig& config, Candidates& out) {
  const bool extended = config.profile == ScanProfile::extended;
  detectors::AnchorSites sites(text, extended);
  // A short text costs each detector more in setup than in reading it, and mostly lacks what
  // most detectors need (a structured document is thousands of such texts); one look at its bytes
  // rules those out. Over longer texts the look would buy nothing.
  if (text.size() <= SUMMARY_LIMIT) {
    TextSummary summary(text, prerequisite_bytes());
    // Nearly every digit-shaped detector runs once a text holds a few digits; they share the maps.
    std::optional<detectors::internal::ScopedClassMaps> maps;
    if (summary.digits() >= 4) maps.emplace(text);
    const auto rows = registry();
    for (std::size_t index = 0; index < rows.size(); ++index)
      if (summary.holds(index, rows[index].needs, maps) && eligible(rows[index], config))
        rows[index].detect(text, config, sites, out);
    if (!extended) return;
    // The vetoes look only at what the catalog's detectors found, so they run before the rules.
    detectors::precision::refine(text, out);
    const auto more = extended_registry();
    for (std::size_t index = 0; index < more.size(); ++index)
      if (summary.holds(rows.size() + index, more[index].needs, maps) && eligible(more[index], config))
        more[index].detect(text, config, sites, out);
    return;
  }
  // The maps take a quarter of the text's size, so the longest texts go without them.
  std::optional<detectors::internal::ScopedClassMaps> maps;
  if (text.size() <= CLASS_MAPS_LIMIT) maps.emplace(text);
  for (const auto& registration : registry())
    if (eligible(registration, config)) registration.detect(text, config, sites, out);
  if (!extended) return;
  detectors::precision::refine(text, out);
  for (const auto& registration : extended_registry())
    if (eligible(registration, config)) registration.detect(text, config, sites, out);
}

// Sorted and de-duplicated in place; the text is only looked at (for ASCII) when there is a
// candidate.
FindingStream::FindingStream(std::string_view text, Candidates& candidates)
    : text_(text), candidates_(candidates), ascii_(false) {
  if (candidates.empty()) return;
  sort_candidates(candidates);
  const auto duplicates = std::ranges::unique(candidates, same_span_and_label);
  candidates.erase(duplicates.begin(), duplicates.end());
  ascii_ = all_ascii(text);
  // Findings in a long text that is not all ASCII mostly lie among ASCII bytes all the same; where
  // they are dense, knowing which blocks are ASCII spares most of the counting. (A short text is
  // counted faster than the map is made.)
  if (!ascii_ && text.size() >= 4096 && candidates.size() * 512 > text.size()) {
    non_ascii_blocks_ = non_ascii_blocks(text);
    // Where most blocks hold non-ASCII text (German, say), the test would mostly fail: count instead.
    std::size_t mixed = 0;
    for (const std::uint64_t word : non_ascii_blocks_) mixed += static_cast<std::size_t>(std::popcount(word));
    if (mixed * 64 * 4 > text.size()) non_ascii_blocks_.clear();
  }
}

bool FindingStream::ascii_between(std::size_t from, std::size_t to) const noexcept {
  if (non_ascii_blocks_.empty() || to - from > 1024) return false;
  for (std::size_t block = from / 64; block * 64 < to; ++block)
    if ((non_ascii_blocks_[block / 64] >> (block % 64)) & 1) return false;
  return true;
}

// Code-point offsets by counting the non-continuation bytes, for starts from the previous start
// (candidates come in ascending start order) and for ends from their own start. This gives the
// offsets a TextIndex over the text would give, at a fraction of the cost per byte.
bool FindingStream::next(Finding& f) {
  if (next_ >= candidates_.size()) return false;
  f = take();
  return true;
}

ScannedFinding FindingStream::take_scanned() {
  const Candidate& c = candidates_[next_++];
  check_candidate(text_, c);
  TextRange codepoints{c.start, c.end};
  if (ascii_between(counted_to_, c.end)) {
    codepoints_before_ += c.start - counted_to_;
    counted_to_ = c.start;
    codepoints = {codepoints_before_, codepoints_before_ + (c.end - c.start)};
  } else if (!ascii_) {
    codepoints_before_ += codepoints_between(text_, counted_to_, c.start);
    counted_to_ = c.start;
    codepoints = {codepoints_before_, codepoints_before_ + codepoints_between(text_, c.start, c.end)};
  }
  return {c.label, c.rule, {c.start, c.end}, codepoints};
}

Finding FindingStream::take() {
  const ScannedFinding f = take_scanned();
  return make_finding(f, std::string(text_.substr(f.byte_range.start, f.byte_range.end - f.byte_range.start)));
}

Finding make_finding(const ScannedFinding& scanned, std::string matched_text) {
  return Finding{std::string(entity_type_name(scanned.label)),
                 std::move(matched_text),
                 scanned.byte_range,
                 scanned.codepoint_range,
                 DetectorName::constant(rule_detector_name(scanned.rule, scanned.label)),
                 std::nullopt,
                 std::string(rule_detector_version(scanned.rule))};
}

std::vector<Finding> finalize(std::string_view text, Candidates& candidates) {
  FindingStream stream(text, candidates);
  std::vector<Finding> findings;
  findings.reserve(stream.size());
  for (std::size_t i = 0; i < stream.size(); ++i) findings.push_back(stream.take());
  return findings;
}

Candidates scan_candidates(std::string_view text, const ScanConfig& config) {
  Candidates candidates;
  detect(text, config, candidates);
  return candidates;
}

std::vector<Finding> scan_with_config(std::string_view text, const ScanConfig& config) {
  Candidates candidates;
  detect(text, config, candidates);
  return finalize(text, candidates);
}

std::weak_ordering overlap_preference(const Finding& a, const Finding& b) noexcept {
  using std::weak_ordering;
  const auto& ab = a.byte_range;
  const auto& bb = b.byte_range;
  if (ab.start < bb.start && ab.end >= bb.end) return weak_ordering::less;
  if (ab.start > bb.start && ab.end <= bb.end) return weak_ordering::greater;
  if (ab.start == bb.start && ab.end != bb.end) return ab.end > bb.end ? weak_ordering::less : weak_ordering::greater;

  if (codepoint_length(a) != codepoint_length(b))
    return codepoint_length(a) > codepoint_length(b) ? weak_ordering::less : weak_ordering::greater;

  if (a.confidence && b.confidence) {
    const auto ka = total_order_key(*a.confidence);
    const auto kb = total_order_key(*b.confidence);
    if (ka != kb) return ka > kb ? weak_ordering::less : weak_ordering::greater;
  }

  if (a.codepoint_range.start != b.codepoint_range.start)
    return a.codepoint_range.start < b.codepoint_range.start ? weak_ordering::less : weak_ordering::greater;
  if (auto c = a.entity_type <=> b.entity_type; c != 0) return c;
  if (auto c = a.detector_name <=> b.detector_name; c != 0) return c;
  if (a.detector_version.has_value() != b.detector_version.has_value())
    return a.detector_version ? weak_ordering::greater : weak_ordering::less;
  if (a.detector_version) return *a.detector_version <=> *b.detector_version;
  return weak_ordering::equivalent;
}

}  // namespace quilbay
