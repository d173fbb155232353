// The combined scan-and-transform document and its provider-free operation: scan the text, then
// transform what was found. The provider-backed variant belongs to the privacy manager.
#ifndef QUILBAY_TRANSFORM_SCAN_AND_TRANSFORM_H_
#define QUILBAY_TRANSFORM_SCAN_AND_TRANSFORM_H_

#include <string_view>

#include "quilbay/config/json_fields.h"
#include "quilbay/config/scan_config.h"
#include "quilbay/errors/privacy_error.h"
#include "quilbay/transform/engine.h"
#include "quilbay/transform/transformation_config.h"

namespace quilbay {

// field      default            meaning
// scan       default ScanConfig which detectors run
// transform  -                  how the findings are transformed
struct ScanAndTransformConfig {
  ScanConfig scan;
  TransformationConfig transform;
};

// Parses {"transform": ..., "scan": ...}. "transform" is required and parsed first, so a document
// with errors in both reports the transform error; sub-document errors carry the prefixes
// "/transform" and "/scan".
[[nodiscard]] Result<ScanAndTransformConfig> parse_scan_and_transform_config(const Json& doc);

// Scans `text`, then `transform`s the findings. Errors of the transform stage are prefixed with
// "/transform" when they have a path.
[[nodiscard]] Result<TransformResult> scan_and_transform(std::string_view text, const ScanAndTransformConfig& config);

}  // namespace quilbay

#endif  // QUILBAY_TRANSFORM_SCAN_AND_TRANSFORM_H_
