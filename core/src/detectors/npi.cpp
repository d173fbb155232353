// NPI numbers after their keyword.
// Not yet implemented: finds nothing.
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace npi {
void detect(std::string_view, Candidates&) {}
}  // namespace npi
}  // namespace quilbay::detectors
