// Bearer tokens of authorization headers.
// Not yet implemented: finds nothing.
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace bearer_token {
void detect(std::string_view, Candidates&) {}
void detect_header_value(std::string_view, Candidates&) {}
std::optional<std::pair<std::size_t, std::size_t>> token_range(std::string_view) noexcept { return std::nullopt; }
}  // namespace bearer_token
}  // namespace quilbay::detectors
