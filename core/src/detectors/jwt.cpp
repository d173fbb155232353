// JSON Web Tokens.
// Not yet implemented: finds nothing.
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace jwt {
void detect(std::string_view, Candidates&) {}
bool valid(std::string_view) { return false; }
std::optional<Json> object(std::string_view) { return std::nullopt; }
}  // namespace jwt
}  // namespace quilbay::detectors
