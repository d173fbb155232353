// US routing numbers after their keyword.
// Not yet implemented: finds nothing.
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace us_routing_number {
void detect(std::string_view, Candidates&) {}
}  // namespace us_routing_number
}  // namespace quilbay::detectors
