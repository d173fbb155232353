// Structured scan and the selection of caller-supplied structured findings.
#include "quilbay/structured/structured_scan.h"

#include <algorithm>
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
void sort_leaf_findings(std::span<Finding> findings) {
  std::ranges::stable_sort(findings, [](const Finding& a, const Finding& b) {
    if (a.byte_range.start != b.byte_range.start) return a.byte_range.start < b.byte_range.start;
    if (a.byte_range.end != b.byte_range.end) return a.byte_range.end > b.byte_range.end;
    return a.entity_type < b.entity_type;
  });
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
                               std::vector<FieldMapping>& mappings) {
  scratch.clear();
  detect(leaf.value, config.scan, scratch);
  std::vector<Finding> findings = finalize(leaf.value, scratch);
  if (leaf.key && is_authorization(*leaf.key)) {
    scratch.clear();
    detectors::bearer_token::detect_header_value(leaf.value, scratch);
    for (Finding& f : finalize(leaf.value, scratch)) findings.push_back(std::move(f));
  }
  if (auto mapping = field_mapping(leaf, config)) {
    if (auto person = person_finding(leaf, *mapping)) findings.push_back(std::move(*person));
    mappings.push_back(std::move(*mapping));
  }
  if (findings.size() > 1) sort_leaf_findings(findings);
  return findings;
}

StructuredScanResult scan_structured(const Leaves& leaves, const StructuredScanConfig& config) {
  StructuredScanResult result;
  Candidates candidates;
  // Each leaf's findings stay in the list finalize made for them until the end, so that every
  // finding moves once, into a result sized exactly, and takes its path there.
  struct LeafFindings {
    std::size_t leaf;
    std::vector<Finding> findings;
  };
  std::vector<LeafFindings> found;
  std::size_t total = 0;
  for (std::size_t index = 0; index < leaves.size(); ++index) {
    std::vector<Finding> findings = scan_leaf(leaves[index], config, candidates, result.mappings);
    if (findings.empty()) continue;
    total += findings.size();
    found.push_back({index, std::move(findings)});
  }
  result.findings.reserve(total);
  for (LeafFindings& run : found) {
    const std::string_view path = leaves[run.leaf].path;
    for (Finding& finding : run.findings) result.findings.push_back({std::string(path), std::move(finding)});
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
