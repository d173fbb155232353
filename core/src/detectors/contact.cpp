// Phone numbers and e-mail addresses.
// Not yet implemented: finds nothing.
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
void detect_phone(std::string_view, Candidates&) {}
void detect_email(std::string_view, Candidates&) {}
}  // namespace quilbay::detectors
