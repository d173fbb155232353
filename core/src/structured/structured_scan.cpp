// Structured scan and the selection of caller-supplied structured findings.
#include "quilbay/structured/structured_scan.h"

#include <algorithm>
#include <functional>
#include <map>
#include <span>
#include <type_traits>
#include <utility>

#include "quilbay/detectors/detectors.h"
#include "quilbay/offsets/text_index.h"
#include "quilbay/scan/scan.h"
#include "quilbay/structured/document.h"
#include "quilbay/transform/engine.h"

namespace quilbay::structured {
namespace {

constexpr bool is_authorization(std::string_view key) noexcept {
  constexpr std::string_view NAME = "authorization";
  if (key.size() != NAME.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i] >= 'A' && key[i] <= 'Z' ? static_cast<char>(key[i] - 'A' + 'a') : key[i];
    if (c != NAME[i]) return false;
  }
  return true;
}

// The findings of one leaf are ordered by their own span, not by label id as the text pipeline
// orders them, because PERSON has no label id and must sort by name among the rest.
template <typename Item, typename Projection = std::identity>
void sort_leaf_findings(std::span<Item> items, Projection finding = {}) {
  const auto before = [](const Finding& a, const Finding& b) {
    if (a.byte_range.start != b.byte_range.start) return a.byte_range.start < b.byte_range.start;
    if (a.byte_range.end != b.byte_range.end) return a.byte_range.end > b.byte_range.end;
    return a.entity_type < b.entity_type;
  };
  // They mostly come in this order already, and a stable sort takes a buffer from the heap.
  if (!std::ranges::is_sorted(items, before, finding)) std::ranges::stable_sort(items, before, finding);
}

// Where one leaf's candidates lie in a list of several leaves' (see leaf_candidates), and its
// mapping's place in the scan's mappings.
struct LeafCandidates {
  static constexpr std::size_t NO_MAPPING = static_cast<std::size_t>(-1);
  std::size_t begin;       // the text engine's candidates are [begin, text_end)
  std::size_t text_end;
  std::size_t header_end;  // then those of the value read as an authorization header
  std::size_t mapping;     // or NO_MAPPING
};

// What a scan looks for in one leaf, appended to `all`: the text engine's candidates, and those of
// the value read as a header value when its key is "authorization"; and the leaf's mapping, if it
// has one, appended to `mappings`. `scratch` is working space.
LeafCandidates leaf_candidates(const Leaf& leaf, const StructuredScanConfig& config, Candidates& scratch,
                               Candidates& all, std::vector<FieldMapping>& mappings) {
  LeafCandidates out{all.size(), 0, 0, LeafCandidates::NO_MAPPING};
  // The engine's own passes (the extended profile's vetoes) read every candidate they are given,
  // so each leaf is detected on its own.
  scratch.clear();
  detect(leaf.value, config.scan, scratch);
  all.insert(all.end(), scratch.begin(), scratch.end());
  out.text_end = all.size();
  if (leaf.key && is_authorization(*leaf.key)) {
    scratch.clear();
    detectors::bearer_token::detect_header_value(leaf.value, scratch);
    all.insert(all.end(), scratch.begin(), scratch.end());
  }
  out.header_end = all.size();
  if (auto mapping = field_mapping(leaf, config)) {
    out.mapping = mappings.size();
    mappings.push_back(std::move(*mapping));
  }
  return out;
}

// The findings a scan reports for one leaf, appended to `out` in the leaf's order by `put`, which
// is handed each finding: those of each part of its candidates in the text engine's order, then
// its person finding. `scratch` is working space.
template <typename Item, typename Put>
void leaf_findings(const Leaf& leaf, const Candidates& all, const LeafCandidates& where,
                   const std::vector<FieldMapping>& mappings, Candidates& scratch, std::vector<Item>& out, Put put) {
  const std::size_t first = out.size();
  // At most a finding per candidate and the person finding: no list grows finding by finding.
  out.reserve(first + (where.header_end - where.begin) + (where.mapping != LeafCandidates::NO_MAPPING));
  const auto part = [&](std::size_t from, std::size_t to) {
    if (from == to) return;
    scratch.assign(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to));
    FindingStream stream(leaf.value, scratch);
    for (std::size_t i = 0; i < stream.size(); ++i) put(stream.take());
  };
  part(where.begin, where.text_end);
  part(where.text_end, where.header_end);
  if (where.mapping != LeafCandidates::NO_MAPPING)
    if (auto person = person_finding(leaf, mappings[where.mapping])) put(std::move(*person));
  if (out.size() - first > 1) {
    if constexpr (std::is_same_v<Item, Finding>)
      sort_leaf_findings(std::span(out).subspan(first));
    else
      sort_leaf_findings(std::span(out).subspan(first), &StructuredFinding::finding);
  }
}

PrivacyError finding_path_error(std::uint64_t index) {
  return PrivacyError{ErrorCode::invalid_finding, ErrorReason::invalid_value,
                      "/findings/" + std::to_string(index) + "/path", index,
                      "finding path must select an existing string value"};
}

// The text engine's violation error, pointed into the finding member of the structured finding.
PrivacyError structured_violation(std::uint64_t index, FindingViolation violation) {
  std::string path = "/findings/" + std::to_string(index) + "/finding/";
  path += violation_field(violation);
  return PrivacyError{ErrorCode::invalid_finding, violation_reason(violation), std::move(path), index,
                      violation_message(violation)};
}

// The findings given for one leaf, with the offset index all their validations share.
struct LeafGroup {
  explicit LeafGroup(std::string_view text) : index(text) {}
  TextIndex index;
  std::vector<Finding> findings;
};

}  // namespace

Result<StructuredScanResult> scan_structured(const Json& document, const StructuredScanConfig& config) {
  auto all = leaves(document);
  if (!all) return fail(std::move(all.error()));
  return scan_structured(*all, config);
}

std::vector<Finding> scan_leaf(const Leaf& leaf, const StructuredScanConfig& config, Candidates& scratch,
                               Candidates& kept, std::vector<FieldMapping>& mappings) {
  kept.clear();
  const LeafCandidates where = leaf_candidates(leaf, config, scratch, kept, mappings);
  std::vector<Finding> findings;
  leaf_findings(leaf, kept, where, mappings, scratch, findings, [&](Finding&& f) { findings.push_back(std::move(f)); });
  return findings;
}

StructuredScanResult scan_structured(const Leaves& leaves, const StructuredScanConfig& config) {
  StructuredScanResult result;
  // Every leaf is read first and its candidates kept in one list: a leaf gives at most a finding
  // per candidate (and its person finding), so the result is sized once and each finding is made
  // where it stays. Growing the result instead moved every finding again at each doubling.
  Candidates all;
  Candidates scratch;
  std::vector<std::pair<std::size_t, LeafCandidates>> read;  // the leaves with something to report
  std::size_t most = 0;
  for (std::size_t index = 0; index < leaves.size(); ++index) {
    const LeafCandidates where = leaf_candidates(leaves[index], config, scratch, all, result.mappings);
    const std::size_t count = where.header_end - where.begin + (where.mapping != LeafCandidates::NO_MAPPING);
    if (count == 0) continue;
    most += count;
    read.emplace_back(index, where);
  }
  result.findings.reserve(most);
  for (const auto& [index, where] : read) {
    const Leaf leaf = leaves[index];
    leaf_findings(leaf, all, where, result.mappings, scratch, result.findings,
                  [&](Finding&& f) { result.findings.emplace_back(std::string(leaf.path), std::move(f)); });
  }
  return result;
}

Result<std::vector<SelectedLeaf>> selected_leaves(const Json& document, std::span<const StructuredFinding> findings,
                                                  const TransformationConfig& config) {
  auto all = leaves(document);
  if (!all) return fail(std::move(all.error()));
  // Keyed by the pointer as given: a pointer that resolves to a string is the canonical path of
  // that leaf, since RFC 6901 escaping is one-to-one and array tokens resolve only canonically.
  std::map<std::string, LeafGroup, std::less<>> groups;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const StructuredFinding& item = findings[i];
    if (!is_field_path(item.path)) return fail(finding_path_error(i));
    const Json* target = resolve_pointer(document, item.path);
    if (target == nullptr || !target->is_string()) return fail(finding_path_error(i));
    const std::string_view value = target->get_ref<const Json::string_t&>();
    auto& group = groups.try_emplace(item.path, value).first->second;
    if (auto violation = validate_finding_with_index(value, item.finding, group.index))
      return fail(structured_violation(i, *violation));
    group.findings.push_back(item.finding);
  }
  std::vector<SelectedLeaf> out;
  out.reserve(groups.size());
  for (std::size_t index = 0; index < all->size(); ++index) {
    const Leaf leaf = (*all)[index];
    const auto it = groups.find(leaf.path);
    if (it == groups.end()) continue;
    auto selected = select_findings(leaf.value, it->second.findings, config);
    if (!selected) return fail(std::move(selected.error()));
    out.push_back({std::string(leaf.path), leaf.value, std::move(*selected), index});
  }
  return out;
}

}  // namespace quilbay::structured
