// German identifiers under a German locale.
// Not yet implemented: finds nothing.
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace german {
void detect(std::string_view, Candidates&) {}
void detect_selected(std::string_view, const ScanConfig&, Candidates&) {}
}  // namespace german
}  // namespace quilbay::detectors
