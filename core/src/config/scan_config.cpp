// The strict parser of scan configuration documents.
#include "quilbay/config/scan_config.h"

#include <vector>

#include "quilbay/scan/registry.h"

namespace quilbay {
namespace {

std::string entity_path(std::size_t i) { return "/entities/" + std::to_string(i); }

}  // namespace

// Returns a changed copy and leaves this object as it was, on success and failure alike. Names are
// checked in order, so the error carries the zero-based index of the first bad one.
Result<ScanConfig> ScanConfig::with_entities(std::span<const std::string> names) const {
  if (names.empty())
    return fail(config_error(ErrorReason::empty_value, "/entities", "entities must contain at least one entity type"));
  std::set<std::string, std::less<>> selection;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (is_blank(name))
      return fail(config_error(ErrorReason::empty_value, entity_path(i),
                               "entity type must not be empty or whitespace-only"));
    if (!text_entity_supported(name))
      return fail(config_error(ErrorReason::invalid_value, entity_path(i), "entity type is not supported by text scanning"));
    // The insert doubles as the duplicate test. With one supported name given twice, the second
    // insert fails and the path is "/entities/1".
    if (!selection.insert(name).second)
      return fail(config_error(ErrorReason::duplicate_value, entity_path(i),
                               "entity selection contains a duplicate entity type"));
  }
  // Copied only once every name has passed, so the other settings carry over and no half-built
  // selection gets out.
  ScanConfig next = *this;
  next.entities = std::move(selection);
  return next;
}

// The blank test does not trim what follows it: the value is looked up and stored exactly as
// given, surrounding spaces included.
Result<ScanConfig> ScanConfig::with_locale(const std::string& value) const {
  if (is_blank(value))
    return fail(config_error(ErrorReason::empty_value, "/locale", "scan locale must not be empty or whitespace-only"));
  if (locale_activation(value) == LocaleActivation::unsupported)
    return fail(config_error(ErrorReason::invalid_value, "/locale", "unsupported scan locale"));
  ScanConfig next = *this;
  next.locale = value;
  return next;
}

Result<ScanFormat> parse_scan_format(const Json& value) {
  if (!value.is_string())
    return fail(config_error(ErrorReason::invalid_type, "/format", "scan format must be a string"));
  // The type check above must come first, because get_ref throws on a value that is not a string.
  // Names are compared exactly, so "SQL" is rejected.
  const auto& name = value.get_ref<const std::string&>();
  if (name == "text") return ScanFormat::text;
  if (name == "env") return ScanFormat::env;
  if (name == "sql") return ScanFormat::sql;
  return fail(config_error(ErrorReason::invalid_value, "/format", "scan format must be text, env, or sql"));
}

Result<ScanProfile> parse_scan_profile(const Json& value) {
  if (!value.is_string())
    return fail(config_error(ErrorReason::invalid_type, "/profile", "scan profile must be a string"));
  const auto& name = value.get_ref<const std::string&>();
  if (name == "default") return ScanProfile::default_;
  if (name == "extended") return ScanProfile::extended;
  return fail(config_error(ErrorReason::invalid_value, "/profile", "scan profile must be default or extended"));
}

// Keys are read in the fixed order below, whatever their order in the document, and the first
// failure is returned. An absent key leaves the default of ScanConfig in place, so an empty object
// yields the default configuration.
Result<ScanConfig> parse_scan_config(const Json& doc) {
  if (!doc.is_object())
    return fail(config_error(ErrorReason::invalid_type, "", "scan configuration must be an object"));
  // Runs before any value is read, so a misspelt key is reported even when a known key also holds
  // a bad value.
  if (auto ok = reject_unknown_fields(doc, {"locale", "detect_uuid", "format", "entities", "profile"}, ""); !ok)
    return fail(ok.error());

  ScanConfig config;
  if (auto it = doc.find("entities"); it != doc.end()) {
    if (!it->is_array()) return fail(config_error(ErrorReason::invalid_type, "/entities", "entities must be an array"));
    // Element types are all checked before any name is, so for ["", 5] the error is the wrong type
    // at "/entities/1", not the blank name at "/entities/0".
    std::vector<std::string> names;
    names.reserve(it->size());
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Json& element = (*it)[i];
      if (!element.is_string())
        return fail(config_error(ErrorReason::invalid_type, entity_path(i), "entity type must be a string"));
      names.push_back(element.get<std::string>());
    }
    // An empty array gets this far and fails here, unlike a missing key, which is accepted.
    auto next = config.with_entities(names);
    if (!next) return fail(next.error());
    config = std::move(*next);
  }
  if (auto it = doc.find("format"); it != doc.end()) {
    auto format = parse_scan_format(*it);
    if (!format) return fail(format.error());
    config.format = *format;
  }
  if (auto it = doc.find("detect_uuid"); it != doc.end()) {
    // No conversion takes place: 1 and "true" are both rejected.
    if (!it->is_boolean())
      return fail(config_error(ErrorReason::invalid_type, "/detect_uuid", "detect_uuid must be a boolean"));
    config.detect_uuid = it->get<bool>();
  }
  if (auto it = doc.find("locale"); it != doc.end()) {
    if (!it->is_string()) return fail(config_error(ErrorReason::invalid_type, "/locale", "scan locale must be a string"));
    auto next = config.with_locale(it->get<std::string>());
    if (!next) return fail(next.error());
    // The replacement was copied from config, so the entities, format and detect_uuid set above
    // survive the assignment.
    config = std::move(*next);
  }
  // Read last, so that a document valid before the key existed reports the same first error.
  if (auto it = doc.find("profile"); it != doc.end()) {
    auto profile = parse_scan_profile(*it);
    if (!profile) return fail(profile.error());
    config.profile = *profile;
  }
  return config;
}

}  // namespace quilbay
