// Every detector family of the scanner, one declaration block each. A detector takes the whole
// text, appends candidates in ascending start order and cannot fail; it keeps no state beyond
// its compiled patterns.
#ifndef QUILBAY_DETECTORS_DETECTORS_H_
#define QUILBAY_DETECTORS_DETECTORS_H_

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "quilbay/config/json_fields.h"
#include "quilbay/config/scan_config.h"
#include "quilbay/scan/candidate.h"

namespace quilbay::detectors {

// Contact and financial data (contact.cpp, financial.cpp).
void detect_phone(std::string_view text, Candidates& out);
void detect_email(std::string_view text, Candidates& out);
void detect_ssn(std::string_view text, Candidates& out);
void detect_credit_card(std::string_view text, Candidates& out);
void detect_date(std::string_view text, Candidates& out);
void detect_zip_code(std::string_view text, Candidates& out);
void detect_ip_address(std::string_view text, Candidates& out);

namespace email_context {
// detect_email over the whole text (text format) or over value positions only (env, sql).
void detect(std::string_view text, ScanFormat format, Candidates& out);
// detect_email over text[start, end), offsets shifted back into the whole text.
void detect_slice(std::string_view text, std::size_t start, std::size_t end, Candidates& out);
}  // namespace email_context

namespace npi {
void detect(std::string_view text, Candidates& out);
}  // namespace npi

namespace us_routing_number {
void detect(std::string_view text, Candidates& out);
}  // namespace us_routing_number

namespace uuid {
void detect(std::string_view text, Candidates& out);
}  // namespace uuid

namespace api_key {
void detect(std::string_view text, Candidates& out);
// True iff `candidate` is one of the recognised vendor token formats.
[[nodiscard]] bool valid(std::string_view candidate) noexcept;
}  // namespace api_key

namespace bearer_token {
void detect(std::string_view text, Candidates& out);
// At most one candidate, offsets relative to `value` (one authorization header value).
void detect_header_value(std::string_view value, Candidates& out);
// (start, end) of the bearer token inside a header value, if there is one.
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> token_range(std::string_view value) noexcept;
}  // namespace bearer_token

namespace jwt {
void detect(std::string_view text, Candidates& out);
// True iff `candidate` is a structurally valid JWT.
[[nodiscard]] bool valid(std::string_view candidate);
// The JSON object a canonical unpadded base64url segment decodes to, if it is one.
[[nodiscard]] std::optional<Json> object(std::string_view segment);
}  // namespace jwt

namespace private_key {
void detect(std::string_view text, Candidates& out);
}  // namespace private_key

namespace credential_uri {
void detect(std::string_view text, Candidates& out);
// True iff every byte of `part` is a path character or "/" ("%" must introduce two hex digits).
[[nodiscard]] bool component(std::string_view part) noexcept;
// True iff `c` is an ASCII letter or digit or one of ! $ & ' ( ) * + , - . : ; = @ _ ~.
[[nodiscard]] bool pchar(char c) noexcept;
}  // namespace credential_uri

namespace german {
// All seven German rows.
void detect(std::string_view text, Candidates& out);
// Only the rows whose label the configuration selects (all when it selects none in particular).
void detect_selected(std::string_view text, const ScanConfig& config, Candidates& out);
}  // namespace german

}  // namespace quilbay::detectors

#endif  // QUILBAY_DETECTORS_DETECTORS_H_
