// SSNs, payment cards, dates, ZIP codes and IP addresses.
// Not yet implemented: finds nothing.
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
void detect_ssn(std::string_view, Candidates&) {}
void detect_credit_card(std::string_view, Candidates&) {}
void detect_date(std::string_view, Candidates&) {}
void detect_zip_code(std::string_view, Candidates&) {}
void detect_ip_address(std::string_view, Candidates&) {}
}  // namespace quilbay::detectors
