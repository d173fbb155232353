// The scan pipeline: eligible detectors into one candidate list, then sort, de-duplicate and
// convert. Also the preference order among overlapping findings.
#include "quilbay/scan/scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "quilbay/scan/registry.h"

namespace quilbay {
namespace {

bool eligible(const DetectorRegistration& registration, const ScanConfig& config) {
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
    return config.entities->contains(std::string(entity_type_name(label)));
  });
}

bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

void check_candidate(std::string_view text, const Candidate& c) {
  const auto size = static_cast<std::uint64_t>(text.size());
  const bool ok = c.start < c.end && c.end <= size && !is_continuation(static_cast<unsigned char>(text[c.start])) &&
                  (c.end == size || !is_continuation(static_cast<unsigned char>(text[c.end])));
  if (!ok) throw InvariantViolation("detector emitted a candidate outside the text's character boundaries");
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
  for (const auto& registration : registry())
    if (eligible(registration, config)) registration.detect(text, config, out);
}

std::vector<Finding> finalize(std::string_view text, Candidates& candidates) {
  std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end > b.end;
    return a.label < b.label;
  });
  const auto duplicates = std::ranges::unique(candidates);
  candidates.erase(duplicates.begin(), duplicates.end());

  const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  TextIndex index(text);
  std::vector<Finding> findings;
  findings.reserve(candidates.size());
  for (const Candidate& c : candidates) {
    check_candidate(text, c);
    Finding& f = findings.emplace_back();
    f.entity_type = entity_type_name(c.label);
    f.matched_text = text.substr(c.start, c.end - c.start);
    f.byte_range = {c.start, c.end};
    if (ascii) {
      f.codepoint_range = {c.start, c.end};
    } else {
      const std::uint64_t start = index.locate(c.start, OffsetUnit::Byte).codepoint;
      f.codepoint_range = {start, index.locate(c.end, OffsetUnit::Byte).codepoint};
    }
    f.detector_name = detector_name(c.label);
    f.detector_version = std::string(DETECTOR_VERSION);
  }
  return findings;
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
