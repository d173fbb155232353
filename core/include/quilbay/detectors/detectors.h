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
#include "quilbay/detectors/anchor_sites.h"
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
// The same, reading where its literal stands from `sites`.
void detect(std::string_view text, AnchorSites& sites, Candidates& out);
}  // namespace private_key

namespace credential_uri {
void detect(std::string_view text, Candidates& out);
// The same, reading where its literal stands from `sites`.
void detect(std::string_view text, AnchorSites& sites, Candidates& out);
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

// The extended scan profile (extended/): rules of their own, each reporting a catalog label with
// the Rule that names it, and the vetoes it applies to what the catalog's detectors found.

namespace vendor_token {
// Vendor tokens by published, case-sensitive prefix and length, as API_KEY.
void detect(std::string_view text, Candidates& out);
}  // namespace vendor_token

namespace secret_assignment {
// Values assigned to credential-named keys that pass the secret tests below, as API_KEY.
void detect(std::string_view text, Candidates& out);
// True iff `value` is worth reporting as a secret: 8 to 200 bytes, not a placeholder or template
// reference, not one repeated character, at least two of lower case, upper case and digits (or
// one of them and punctuation), and at least 2.5 bits of entropy per byte.
[[nodiscard]] bool plausible_secret(std::string_view value) noexcept;
// True iff `value` is an obvious placeholder ("changeme", "xxxx", "${VAR}", "<password>", ...).
[[nodiscard]] bool placeholder(std::string_view value) noexcept;
}  // namespace secret_assignment

namespace connection_uri {
// URIs of further schemes whose user information holds a password, as CREDENTIAL_URI.
void detect(std::string_view text, Candidates& out);
// The same, reading where its literal stands from `sites`.
void detect(std::string_view text, AnchorSites& sites, Candidates& out);
}  // namespace connection_uri

namespace jwt_parameter {
// JWTs glued to what precedes them ("token=", "/"), as JWT.
void detect(std::string_view text, Candidates& out);
// The same, reading where its literal stands from `sites`.
void detect(std::string_view text, AnchorSites& sites, Candidates& out);
}  // namespace jwt_parameter

namespace pgp_key {
// PGP private key blocks, as PRIVATE_KEY.
void detect(std::string_view text, Candidates& out);
// The same, reading where its literal stands from `sites`.
void detect(std::string_view text, AnchorSites& sites, Candidates& out);
}  // namespace pgp_key

namespace ipv6_embedded {
// IPv6 addresses with a dotted IPv4 tail, whole, as IP_ADDRESS.
void detect(std::string_view text, Candidates& out);
}  // namespace ipv6_embedded

namespace timestamp {
// ISO 8601 dates with a time of day, and day-first dotted dates, as DATE.
void detect(std::string_view text, Candidates& out);
}  // namespace timestamp

namespace payment_card {
// Cards of the issuers the catalog's detector leaves out, and cards in runs of several, as
// CREDIT_CARD.
void detect(std::string_view text, Candidates& out);
}  // namespace payment_card

namespace german_checked {
// German VAT ids in grouped form, check digit verified.
void detect_vat_id(std::string_view text, Candidates& out);
// German passport numbers followed by their check digit, after a passport keyword.
void detect_passport_number(std::string_view text, Candidates& out);
}  // namespace german_checked

namespace precision {
// The extended profile's vetoes over the candidates of the catalog's detectors in `out`: German
// IBANs, VAT ids, tax ids and pension insurance numbers whose check digits fail are removed; an
// IPv6 address the dotted rest of its token was cut from is removed; an e-mail address with
// "name=" glued in front of it is narrowed to the address, under Rule::email_after_key.
void refine(std::string_view text, Candidates& out);
}  // namespace precision

}  // namespace quilbay::detectors

#endif  // QUILBAY_DETECTORS_DETECTORS_H_
