// The closed catalog of entity types the scanner produces, with their fixed names.
// PERSON is not here: it comes only from structured field mapping.
#ifndef QUILBAY_FINDINGS_LABEL_H_
#define QUILBAY_FINDINGS_LABEL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quilbay {

// The numeric value is binding: it is the last tie-break when candidates are sorted.
enum class Label : std::uint8_t {
  API_KEY,                     // vendor API keys with published prefixes
  CREDENTIAL_URI,              // postgres URIs carrying a password
  EMAIL,                       // e-mail addresses
  PHONE,                       // North American and international phone numbers
  SSN,                         // US social security numbers
  CREDIT_CARD,                 // Luhn-valid payment card numbers
  IP_ADDRESS,                  // IPv4 and IPv6 addresses
  DATE,                        // calendar dates in four layouts
  ZIP_CODE,                    // US ZIP and ZIP+4
  BEARER_TOKEN,                // tokens of authorization headers
  JWT,                         // JSON Web Tokens
  PRIVATE_KEY,                 // PEM private key blocks
  US_ROUTING_NUMBER,           // ABA routing numbers after their keyword
  NPI,                         // National Provider Identifiers after their keyword
  DE_IBAN,                     // German IBANs
  DE_VAT_ID,                   // German VAT ids
  DE_TAX_ID,                   // German tax ids after their keyword
  DE_SOCIAL_SECURITY_NUMBER,   // German pension insurance numbers after their keyword
  DE_POSTAL_CODE,              // German postcodes with a prefix
  DE_PASSPORT_NUMBER,          // German passport numbers after their keyword
  DE_RESIDENCE_PERMIT_NUMBER,  // German residence permit numbers after their keyword
  UUID,                        // canonical UUIDs, only on request
};

inline constexpr std::size_t LABEL_COUNT = 22;

// Every scanner finding carries this version and no confidence.
inline constexpr std::string_view DETECTOR_VERSION = "0.4.4";

// "EMAIL", "DE_IBAN", ...
[[nodiscard]] std::string_view entity_type_name(Label label) noexcept;
// "quilbay-core/" + the entity name in lower case with "_" as "-".
[[nodiscard]] std::string_view detector_name(Label label) noexcept;
// The label whose entity type name is exactly `name` (no trimming, no case folding).
[[nodiscard]] std::optional<Label> label_from_name(std::string_view name) noexcept;

}  // namespace quilbay

#endif  // QUILBAY_FINDINGS_LABEL_H_
