// E-mail addresses in value positions of env and SQL text.
// Not yet implemented: finds nothing.
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace email_context {
void detect(std::string_view text, ScanFormat, Candidates& out) { detect_email(text, out); }
void detect_slice(std::string_view, std::size_t, std::size_t, Candidates&) {}
}  // namespace email_context
}  // namespace quilbay::detectors
