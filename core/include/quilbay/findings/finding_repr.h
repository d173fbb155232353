// The text form of a Finding for logs and tracebacks. The matched text is written as <redacted>:
// a finding's text is by definition a secret or a personal datum, and a representation ends up
// wherever the program's diagnostics go.
#ifndef QUILBAY_FINDINGS_FINDING_REPR_H_
#define QUILBAY_FINDINGS_FINDING_REPR_H_

#include <string>
#include <string_view>

#include "quilbay/findings/finding.h"

namespace quilbay {

// Finding(entity_type="EMAIL", matched_text=<redacted>, byte_range=(0, 5), codepoint_range=(0, 5),
// confidence=None, detector_name="...", detector_version=Some("0.4.4"))
[[nodiscard]] std::string finding_repr(const Finding& finding);

// Double-quoted with backslash escapes: \\ \" \0 \t \r \n, and \u{hex} for combining marks and
// characters that are not printable.
[[nodiscard]] std::string quote_debug(std::string_view text);

// Shortest decimal that reads back to the same float, at least one digit after the point,
// exponent form below 1e-4 and from 1e16 up; NaN, inf, -inf.
[[nodiscard]] std::string format_f32(float value);

}  // namespace quilbay

#endif  // QUILBAY_FINDINGS_FINDING_REPR_H_
