// Structured scan and the selection of caller-supplied structured findings.
#include "quilbay/structured/structured_scan.h"

#include <algorithm>
#include <functional>
#include <map>
#include <span>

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

// The leaf's findings from the text engine, appended in its order.
void append_findings(std::string_view text, Candidates& candidates, std::vector<Finding>& out) {
  FindingStream stream(text, candidates);
  for (std::size_t i = 0; i < stream.size(); ++i) out.push_back(stream.take());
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

void scan_leaf(const Leaf& leaf, const StructuredScanConfig& config, Candidates& scratch,
               std::vector<FieldMapping>& mappings, std::vector<Finding>& out) {
  const std::size_t first = out.size();
  scratch.clear();
  detect(leaf.value, config.scan, scratch);
  append_findings(leaf.value, scratch, out);
  if (leaf.key && is_authorization(*leaf.key)) {
    scratch.clear();
    detectors::bearer_token::detect_header_value(leaf.value, scratch);
    append_findings(leaf.value, scratch, out);
  }
  if (auto mapping = field_mapping(leaf, config)) {
    if (auto person = person_finding(leaf, *mapping)) out.push_back(std::move(*person));
    mappings.push_back(std::move(*mapping));
  }
  if (out.size() - first > 1) sort_leaf_findings(std::span(out).subspan(first));
}

std::vector<Finding> scan_leaf(const Leaf& leaf, const StructuredScanConfig& config, Candidates& scratch,
                               std::vector<FieldMapping>& mappings) {
  std::vector<Finding> findings;
  scan_leaf(leaf, config, scratch, mappings, findings);
  return findings;
}

StructuredScanResult scan_structured(const Leaves& leaves, const StructuredScanConfig& config) {
  StructuredScanResult result;
  // Every leaf is read first and its candidates kept in one list: a leaf gives at most a finding
  // per candidate (and its person finding), so the result is sized once and each finding is made
  // where it stays. Growing the result instead moved every finding again at each doubling.
  constexpr std::size_t NO_MAPPING = static_cast<std::size_t>(-1);
  struct Run {
    std::size_t leaf;
    std::size_t begin;       // the leaf's candidates are all[begin, text_end)
    std::size_t text_end;
    std::size_t header_end;  // then those of its authorization header value, up to here
    std::size_t mapping;     // in result.mappings, or NO_MAPPING
  };
  Candidates all;
  Candidates scratch;
  std::vector<Run> runs;
  std::size_t most = 0;
  for (std::size_t index = 0; index < leaves.size(); ++index) {
    const Leaf leaf = leaves[index];
    Run run{index, all.size(), 0, 0, NO_MAPPING};
    scratch.clear();
    detect(leaf.value, config.scan, scratch);
    all.insert(all.end(), scratch.begin(), scratch.end());
    run.text_end = all.size();
    if (leaf.key && is_authorization(*leaf.key)) {
      scratch.clear();
      detectors::bearer_token::detect_header_value(leaf.value, scratch);
      all.insert(all.end(), scratch.begin(), scratch.end());
    }
    run.header_end = all.size();
    if (auto mapping = field_mapping(leaf, config)) {
      run.mapping = result.mappings.size();
      result.mappings.push_back(std::move(*mapping));
      ++most;
    }
    if (run.header_end == run.begin && run.mapping == NO_MAPPING) continue;
    most += run.header_end - run.begin;
    runs.push_back(run);
  }
  result.findings.reserve(most);
  for (const Run& run : runs) {
    const Leaf leaf = leaves[run.leaf];
    const std::size_t first = result.findings.size();
    const auto put = [&](std::size_t from, std::size_t to) {
      if (from == to) return;
      scratch.assign(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to));
      FindingStream stream(leaf.value, scratch);
      for (std::size_t i = 0; i < stream.size(); ++i) result.findings.emplace_back(std::string(leaf.path), stream.take());
    };
    put(run.begin, run.text_end);
    put(run.text_end, run.header_end);
    if (run.mapping != NO_MAPPING)
      if (auto person = person_finding(leaf, result.mappings[run.mapping]))
        result.findings.emplace_back(std::string(leaf.path), std::move(*person));
    if (result.findings.size() - first > 1)
      sort_leaf_findings(std::span(result.findings).subspan(first), &StructuredFinding::finding);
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
