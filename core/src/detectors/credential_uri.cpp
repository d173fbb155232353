// postgres credential URIs.
// Not yet implemented: finds nothing.
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace credential_uri {
void detect(std::string_view, Candidates&) {}
bool component(std::string_view) noexcept { return false; }
bool pchar(char) noexcept { return false; }
}  // namespace credential_uri
}  // namespace quilbay::detectors
