// The alias table, the structured scan configuration parser and the mapping rule.
#include "quilbay/structured/field_mapping.h"

#include <array>

#include "internal/unicode.h"
#include "quilbay/findings/label.h"

namespace quilbay::structured {
namespace {

// Decides which string leaves of a document hold a person's name, either because the configuration
// maps their path or because their key is a known alias. The configuration parser builds the
// mapping and exclusion sets from JSON and stops at the first offending value, naming its pointer.
// The mapping rule then checks a leaf's path against those sets before trying its key on the alias
// table. A resulting mapping is turned into a finding over the whole value, separately from what
// the text detectors report for the same leaf.
struct AliasRow {
  std::string_view rule;  // the snake-case name, matched ignoring ASCII case
  std::array<std::string_view, 2> camel_case;  // matched exactly; empty entries match nothing
};

// Ignoring case on the first column already covers "Surname" and "SURNAME", so that row needs no
// camel-case spellings.
constexpr std::array<AliasRow, 6> ALIAS_TABLE = {{
    {"first_name", {"firstName", "FirstName"}},
    {"given_name", {"givenName", "GivenName"}},
    {"last_name", {"lastName", "LastName"}},
    {"family_name", {"familyName", "FamilyName"}},
    {"full_name", {"fullName", "FullName"}},
    {"surname", {"", ""}},
}};

using internal::iequals_ascii;

// Every leaf of a document asks, and few keys are names: the lengths and first letters of the
// table's entries turn most keys away before any comparison.
constexpr bool may_be_alias(std::string_view key) noexcept {
  // The bounds are the lengths of "surname" (7) and "family_name" (11); a longer or shorter alias
  // needs them moved.
  constexpr std::size_t SHORTEST = 7, LONGEST = 11;
  if (key.size() < SHORTEST || key.size() > LONGEST) return false;
  // Setting bit 0x20 folds an ASCII capital to lower case, so 'F' (0x46) becomes 'f' (0x66). The
  // length check above guarantees there is a first character to read.
  const char first = static_cast<char>(key.front() | 0x20);
  return first == 'f' || first == 'g' || first == 'l' || first == 's';
}

// Runs the filter over the table at compile time: an alias the filter would turn away breaks the
// build instead of silently never matching.
constexpr bool alias_table_fits_the_filter() {
  for (const AliasRow& row : ALIAS_TABLE) {
    if (!may_be_alias(row.rule)) return false;
    for (std::string_view camel : row.camel_case)
      if (!camel.empty() && !may_be_alias(camel)) return false;
  }
  return true;
}
static_assert(alias_table_fits_the_filter());

// Returns the row's snake-case name whichever spelling matched: "LastName" and "LAST_NAME" both
// give "last_name". "lastname" passes the filter but equals no entry, so it gives nullopt. The
// view points into the static table, not into the key.
std::optional<std::string_view> alias_rule(std::string_view key) noexcept {
  if (!may_be_alias(key)) return std::nullopt;
  for (const AliasRow& row : ALIAS_TABLE) {
    if (iequals_ascii(key, row.rule)) return row.rule;
    for (std::string_view camel : row.camel_case)
      if (!camel.empty() && key == camel) return row.rule;
  }
  return std::nullopt;
}

constexpr std::string_view FIELD_PATH_MESSAGE = "field path must be a non-root RFC 6901 JSON Pointer";

Status parse_mappings(const Json& value, StructuredScanConfig& config) {
  if (!value.is_object()) return fail(config_error(ErrorReason::invalid_type, "/mappings", "mappings must be an object"));
  for (const auto& [key, entity] : value.get_ref<const Json::object_t&>()) {
    // The key is itself a pointer and must be escaped to serve as one segment: "/a/b" is reported
    // at "/mappings/~1a~1b".
    std::string path = "/mappings/" + json_pointer_segment(key);
    if (!is_field_path(key)) return fail(config_error(ErrorReason::invalid_value, std::move(path), FIELD_PATH_MESSAGE));
    if (!entity.is_string())
      return fail(config_error(ErrorReason::invalid_type, std::move(path), "mapping entity must be a string"));
    if (entity.get_ref<const std::string&>() != PERSON)
      return fail(config_error(ErrorReason::invalid_value, std::move(path),
                               "structured mappings currently support PERSON only"));
    config.mappings.insert(key);
  }
  return {};
}

// Needs config.mappings already filled, since each entry is checked against it; run before
// parse_mappings, the conflict check would find nothing.
Status parse_exclude(const Json& value, StructuredScanConfig& config) {
  if (!value.is_array()) return fail(config_error(ErrorReason::invalid_type, "/exclude", "exclude must be an array"));
  const auto& items = value.get_ref<const Json::array_t&>();
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string path = "/exclude/" + std::to_string(i);
    if (!items[i].is_string())
      return fail(config_error(ErrorReason::invalid_type, std::move(path), "excluded path must be a string"));
    const auto& field = items[i].get_ref<const std::string&>();
    if (!is_field_path(field)) return fail(config_error(ErrorReason::invalid_value, std::move(path), FIELD_PATH_MESSAGE));
    if (config.mappings.contains(field))
      return fail(config_error(ErrorReason::invalid_value, std::move(path),
                               "a field cannot be both explicitly mapped and excluded"));
    // insert() reports false when the path is already in the set, which is how a repeat is caught.
    if (!config.exclude.insert(field).second)
      return fail(config_error(ErrorReason::duplicate_value, std::move(path), "excluded field paths must be unique"));
  }
  return {};
}

}  // namespace

// Checks syntax only, not whether the path exists in a document. "/" passes, as it names an empty
// key, and so does "/a~1b"; "", "a", "/a~" and "/a~2" fail.
bool is_field_path(std::string_view path) noexcept {
  if (path.empty() || path.front() != '/') return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '~') continue;
    if (i + 1 >= path.size() || (path[i + 1] != '0' && path[i + 1] != '1')) return false;
    ++i;
  }
  return true;
}

Result<StructuredScanConfig> parse_structured_scan_config(const Json& doc) {
  if (!doc.is_object())
    return fail(config_error(ErrorReason::invalid_type, "", "structured scan configuration must be an object"));
  // Checked before any field is read, so a misspelled name is an error rather than a setting
  // quietly left at its default.
  if (auto ok = reject_unknown_fields(doc, {"locale", "detect_uuid", "format", "discover_person", "mappings", "exclude", "profile"},
                                      "");
      !ok)
    return fail(std::move(ok.error()));
  StructuredScanConfig config;
  if (const auto it = doc.find("format"); it != doc.end()) {
    auto format = parse_scan_format(*it);
    if (!format) return fail(std::move(format.error()));
    config.scan.format = *format;
  }
  if (const auto it = doc.find("detect_uuid"); it != doc.end()) {
    if (!it->is_boolean())
      return fail(config_error(ErrorReason::invalid_type, "/detect_uuid", "detect_uuid must be a boolean"));
    config.scan.detect_uuid = it->get<bool>();
  }
  if (const auto it = doc.find("locale"); it != doc.end()) {
    if (!it->is_string()) return fail(config_error(ErrorReason::invalid_type, "/locale", "locale must be a string"));
    auto scan = config.scan.with_locale(it->get_ref<const std::string&>());
    if (!scan) return fail(std::move(scan.error()));
    // Replaces the whole scan member, not just its locale, so the order of this step relative to
    // the other scan settings matters.
    config.scan = std::move(*scan);
  }
  if (const auto it = doc.find("profile"); it != doc.end()) {
    auto profile = parse_scan_profile(*it);
    if (!profile) return fail(std::move(profile.error()));
    config.scan.profile = *profile;
  }
  if (const auto it = doc.find("discover_person"); it != doc.end()) {
    if (!it->is_boolean())
      return fail(config_error(ErrorReason::invalid_type, "/discover_person", "discover_person must be a boolean"));
    config.discover_person = it->get<bool>();
  }
  // Mappings come before exclude because parse_exclude refuses paths that are already mapped.
  if (const auto it = doc.find("mappings"); it != doc.end())
    if (auto ok = parse_mappings(*it, config); !ok) return fail(std::move(ok.error()));
  if (const auto it = doc.find("exclude"); it != doc.end())
    if (auto ok = parse_exclude(*it, config); !ok) return fail(std::move(ok.error()));
  return config;
}

// An explicit mapping wins first and applies even when discover_person is off. Exclusion only
// suppresses alias discovery, and a leaf without a key, such as an array element, can be mapped
// only by its path.
std::optional<FieldMapping> field_mapping(const Leaf& leaf, const StructuredScanConfig& config) {
  if (config.mappings.contains(leaf.path))
    return FieldMapping{std::string(leaf.path), std::string(PERSON), std::string(EXPLICIT_MAPPING),
                        std::string(EXPLICIT_MAPPING)};
  if (!config.discover_person || config.exclude.contains(leaf.path) || !leaf.key) return std::nullopt;
  const auto rule = alias_rule(*leaf.key);
  if (!rule) return std::nullopt;
  return FieldMapping{std::string(leaf.path), std::string(PERSON), std::string(FIELD_ALIAS), std::string(*rule)};
}

Result<std::vector<FieldMapping>> discover_fields(const Json& document, const StructuredScanConfig& config) {
  auto all = leaves(document);
  if (!all) return fail(std::move(all.error()));
  return discover_fields(*all, config);
}

// Results follow leaf order. A configured path that matches no string leaf adds nothing and raises
// no error.
std::vector<FieldMapping> discover_fields(const Leaves& leaves, const StructuredScanConfig& config) {
  std::vector<FieldMapping> out;
  for (const Leaf leaf : leaves)
    if (auto mapping = field_mapping(leaf, config)) out.push_back(std::move(*mapping));
  return out;
}

// A blank value yields no finding, although its mapping may still be listed by the scan. Otherwise
// the span is the entire value, in both units: "José" in UTF-8 with a precomposed é is bytes 0 to
// 5 and code points 0 to 4.
std::optional<Finding> person_finding(const Leaf& leaf, const FieldMapping& mapping) {
  if (is_blank(leaf.value)) return std::nullopt;
  const std::uint64_t codepoints = internal::count_codepoints(leaf.value);
  Finding finding;
  finding.entity_type = mapping.entity_type;
  finding.matched_text = leaf.value;
  finding.byte_range = {0, leaf.value.size()};
  finding.codepoint_range = {0, codepoints};
  // The rule ends the detector name, so an alias match on "lastName" reads
  // "quilbay-core/person/last_name".
  finding.detector_name = "quilbay-core/person/" + mapping.rule;
  finding.detector_version = std::string(DETECTOR_VERSION);
  return finding;
}

}  // namespace quilbay::structured
