// The scan-and-transform document and the provider-free scan-and-transform operation.
#include "quilbay/transform/scan_and_transform.h"

#include "quilbay/scan/scan.h"

namespace quilbay {

// Reads a document with a required transform section and an optional scan section, then runs both
// stages on a text, handing the scan's result to the transform. Section parsers report paths
// relative to their own section, so errors are prefixed here: /default/strategy becomes
// /transform/default/strategy.
Result<ScanAndTransformConfig> parse_scan_and_transform_config(const Json& doc) {
  if (!doc.is_object())
    return fail(config_error(ErrorReason::invalid_type, "", "scan-and-transform configuration must be an object"));
  if (auto ok = reject_unknown_fields(doc, {"scan", "transform"}, ""); !ok) return fail(std::move(ok.error()));

  const auto transform_it = doc.find("transform");
  if (transform_it == doc.end())
    return fail(missing_field("/transform", "scan-and-transform configuration requires transform"));
  auto transform = parse_transformation_config(*transform_it);
  if (!transform) return fail(prefixed(std::move(transform.error()), "/transform"));

  // Transform is parsed first, so its error wins when both sections are bad. An absent scan keeps
  // the default ScanConfig, while a present one replaces it whole.
  ScanAndTransformConfig config{ScanConfig{}, std::move(*transform)};
  if (const auto scan_it = doc.find("scan"); scan_it != doc.end()) {
    auto scan = parse_scan_config(*scan_it);
    if (!scan) return fail(prefixed(std::move(scan.error()), "/scan"));
    config.scan = std::move(*scan);
  }
  return config;
}

Result<TransformResult> scan_and_transform(std::string_view text, const ScanAndTransformConfig& config) {
  auto result = transform_scanned(text, scan_with_config(text, config.scan), config.transform);
  if (!result) return fail(prefixed(std::move(result.error()), "/transform"));
  return result;
}

}  // namespace quilbay
