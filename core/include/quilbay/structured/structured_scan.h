// The structured scan (every string leaf through the text pipeline, plus the authorization
// header-value check and PERSON findings of mapped fields) and its reverse: checking
// caller-supplied structured findings against a document and grouping them by leaf before a
// structured transformation.
#ifndef QUILBAY_STRUCTURED_STRUCTURED_SCAN_H_
#define QUILBAY_STRUCTURED_STRUCTURED_SCAN_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quilbay/config/json_fields.h"
#include "quilbay/errors/privacy_error.h"
#include "quilbay/findings/finding.h"
#include "quilbay/scan/candidate.h"
#include "quilbay/structured/field_mapping.h"
#include "quilbay/transform/transformation_config.h"

namespace quilbay::structured {

// A finding inside one string leaf; its ranges and text refer to that leaf's value.
struct StructuredFinding {
  std::string path;  // JSON Pointer of the leaf
  Finding finding;
  friend bool operator==(const StructuredFinding&, const StructuredFinding&) = default;
};

struct StructuredScanResult {
  std::vector<StructuredFinding> findings;  // grouped by leaf in leaf order
  std::vector<FieldMapping> mappings;       // one per mapped leaf, in leaf order
};

// One leaf with the findings the text engine's selection keeps for it. Borrows the value from
// the document.
struct SelectedLeaf {
  std::string path;
  std::string_view value;
  std::vector<Finding> findings;  // may be empty: every finding was filtered out
  std::size_t leaf = 0;           // the leaf's position in the document's leaf order
};

// Scans every leaf of `document` with config.scan (no entity selection). A leaf under a key equal
// to "authorization" in any ASCII case also gets the bearer header-value check, and a mapped leaf
// with a non-blank value a PERSON finding. Within a leaf, findings are ordered by byte start,
// byte end descending, entity type (stable). Fails only with the document error.
// CAVEAT: a detector that breaks its contract throws InvariantViolation, as scan_with_config does.
[[nodiscard]] Result<StructuredScanResult> scan_structured(const Json& document, const StructuredScanConfig& config);
// The same over leaves already listed (the document was accepted); cannot fail.
[[nodiscard]] StructuredScanResult scan_structured(const Leaves& leaves, const StructuredScanConfig& config);
// What scan reports for one leaf: its findings in their order, and its mapping (appended to
// `mappings`) if it has one. `scratch` and `kept` are working space the caller may reuse across
// leaves.
[[nodiscard]] std::vector<Finding> scan_leaf(const Leaf& leaf, const StructuredScanConfig& config, Candidates& scratch,
                                             Candidates& kept, std::vector<FieldMapping>& mappings);

// Validates every structured finding in list order: its path must be a field path resolving to a
// string (else invalid_finding / invalid_value at "/findings/<i>/path"), and its finding must be
// valid against that string (else the violation at "/findings/<i>/finding/<field>"); finding_index
// is i. Then, for each leaf in leaf order that has findings, runs select_findings with them in the
// order given; its error is returned unchanged. Leaves without findings are absent.
[[nodiscard]] Result<std::vector<SelectedLeaf>> selected_leaves(const Json& document,
                                                                std::span<const StructuredFinding> findings,
                                                                const TransformationConfig& config);

}  // namespace quilbay::structured

#endif  // QUILBAY_STRUCTURED_STRUCTURED_SCAN_H_
