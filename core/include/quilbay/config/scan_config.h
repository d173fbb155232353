// ScanConfig, what a scan looks for, and its strict parser.
#ifndef QUILBAY_CONFIG_SCAN_CONFIG_H_
#define QUILBAY_CONFIG_SCAN_CONFIG_H_

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "quilbay/config/json_fields.h"
#include "quilbay/errors/privacy_error.h"

namespace quilbay {

// Layout of the scanned text; only the e-mail detector looks at it.
enum class ScanFormat : std::uint8_t {
  text,  // free text
  env,   // environment-file lines
  sql,   // SQL text
};

// Which rule set a scan runs. The extended profile keeps every label and activation of the
// default one, adds rules of its own and vetoes default findings whose check digits fail.
enum class ScanProfile : std::uint8_t {
  default_,  // the catalog's detectors exactly ("default")
  extended,  // plus the extended rules ("extended")
};

// field        default  meaning
// entities     absent   entity names to scan for (each a Label name); absent = all eligible
// locale       absent   scan locale as given (untrimmed); present only if supported
// detect_uuid  false    enables the UUID detector
// format       text     layout of the text, for the e-mail detector
// profile      default  rule set: the catalog's detectors, or those plus the extended rules
struct ScanConfig {
  std::optional<std::set<std::string, std::less<>>> entities;  // transparent: lookups by label name allocate nothing
  std::optional<std::string> locale;
  bool detect_uuid = false;
  ScanFormat format = ScanFormat::text;
  ScanProfile profile = ScanProfile::default_;

  // Validates `names` (non-empty, each a Label name, no repeats) and replaces the selection.
  // Errors carry paths "/entities" and "/entities/<i>".
  [[nodiscard]] Result<ScanConfig> with_entities(std::span<const std::string> names) const;
  // Validates the locale (non-blank, supported) and replaces it. Errors carry path "/locale".
  [[nodiscard]] Result<ScanConfig> with_locale(const std::string& locale) const;
};

// Errors have code invalid_configuration and paths relative to the document's root ("").
[[nodiscard]] Result<ScanConfig> parse_scan_config(const Json& doc);
// Errors always have path "/format".
[[nodiscard]] Result<ScanFormat> parse_scan_format(const Json& value);
// "default" or "extended", exactly. Errors always have path "/profile".
[[nodiscard]] Result<ScanProfile> parse_scan_profile(const Json& value);

}  // namespace quilbay

#endif  // QUILBAY_CONFIG_SCAN_CONFIG_H_
