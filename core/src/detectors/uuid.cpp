// Canonical UUIDs.
// Not yet implemented: finds nothing.
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace uuid {
void detect(std::string_view, Candidates&) {}
}  // namespace uuid
}  // namespace quilbay::detectors
