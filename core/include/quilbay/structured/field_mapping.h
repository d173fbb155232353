// Field mapping: which string leaves of a document hold a person's name, decided by explicit
// mappings, exclusions and a fixed table of field-name aliases, never by the value itself. Also
// the structured scan configuration that controls it. The scan that turns mappings into PERSON
// findings is structured_scan.h.
#ifndef QUILBAY_STRUCTURED_FIELD_MAPPING_H_
#define QUILBAY_STRUCTURED_FIELD_MAPPING_H_

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quilbay/config/json_fields.h"
#include "quilbay/config/scan_config.h"
#include "quilbay/errors/privacy_error.h"
#include "quilbay/findings/finding.h"
#include "quilbay/structured/document.h"

namespace quilbay::structured {

// The entity type of every mapping; not a Label, since text scanning never produces it.
inline constexpr std::string_view PERSON = "PERSON";
// Sources of a mapping, also the rule of an explicit one.
inline constexpr std::string_view EXPLICIT_MAPPING = "explicit_mapping";
inline constexpr std::string_view FIELD_ALIAS = "field_alias";

// field            default          meaning
// scan             default config   locale, detect_uuid, format; `entities` always absent
// discover_person  true             whether the alias table applies
// mappings         empty            field paths mapped to PERSON explicitly
// exclude          empty            field paths the alias table never maps
// `mappings` and `exclude` never share a path.
struct StructuredScanConfig {
  ScanConfig scan;
  bool discover_person = true;
  std::set<std::string, std::less<>> mappings;
  std::set<std::string, std::less<>> exclude;
};

// One mapped leaf.
struct FieldMapping {
  std::string path;
  std::string entity_type;  // always PERSON
  std::string source;       // EXPLICIT_MAPPING or FIELD_ALIAS
  std::string rule;         // EXPLICIT_MAPPING, or the alias row ("first_name", "surname", ...)
  friend bool operator==(const FieldMapping&, const FieldMapping&) = default;
};

// True iff `path` is non-empty, starts with "/" and every "~" is followed by "0" or "1".
[[nodiscard]] bool is_field_path(std::string_view path) noexcept;

// The structured scan configuration document. Errors have code invalid_configuration and paths
// relative to its root; keys are read in the order format, detect_uuid, locale, discover_person,
// mappings, exclude.
[[nodiscard]] Result<StructuredScanConfig> parse_structured_scan_config(const Json& doc);

// The mapping of one leaf: explicit mapping first, then (when discovery is on and the path is
// not excluded) the alias table on the leaf's own object key. Array elements have no key and are
// mapped only explicitly.
[[nodiscard]] std::optional<FieldMapping> field_mapping(const Leaf& leaf, const StructuredScanConfig& config);

// The mappings of every mapped leaf, in leaf order, or the document error. Runs no detector.
[[nodiscard]] Result<std::vector<FieldMapping>> discover_fields(const Json& document,
                                                                const StructuredScanConfig& config);
// The same over leaves already listed (the document was accepted); cannot fail.
[[nodiscard]] std::vector<FieldMapping> discover_fields(const Leaves& leaves, const StructuredScanConfig& config);

// The PERSON finding of a mapped leaf: the whole value, detector "quilbay-core/person/<rule>".
// Returns nothing iff the value is empty or white space only.
[[nodiscard]] std::optional<Finding> person_finding(const Leaf& leaf, const FieldMapping& mapping);

}  // namespace quilbay::structured

#endif  // QUILBAY_STRUCTURED_FIELD_MAPPING_H_
