// PEM private key blocks.
// Not yet implemented: finds nothing.
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace private_key {
void detect(std::string_view, Candidates&) {}
}  // namespace private_key
}  // namespace quilbay::detectors
