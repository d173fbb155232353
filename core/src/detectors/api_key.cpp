// API keys of published vendor formats.
// Not yet implemented: finds nothing.
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace api_key {
void detect(std::string_view, Candidates&) {}
bool valid(std::string_view) noexcept { return false; }
}  // namespace api_key
}  // namespace quilbay::detectors
