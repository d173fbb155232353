// Which rule produced a candidate: the catalog's detector of its label, or one of the rules of the
// extended scan profile. The name and version a finding carries follow from it.
#ifndef QUILBAY_SCAN_RULE_H_
#define QUILBAY_SCAN_RULE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quilbay/findings/label.h"

namespace quilbay {

// The numeric value is the last tie-break when candidates are sorted, so `catalog` (0) wins over
// an extended rule that reports the same span with the same label.
enum class Rule : std::uint8_t {
  catalog,             // the label's own detector ("quilbay-core/...")
  aws_access_key,      // AWS access key ids
  slack_token,         // Slack bot, user, app and refresh tokens
  google_api_key,      // Google API keys
  gitlab_token,        // GitLab personal, deploy, runner and feed tokens
  sendgrid_key,        // SendGrid API keys
  npm_token,           // npm access tokens
  pypi_token,          // PyPI upload tokens
  openai_key,          // "sk-" and "sk-proj-" style keys
  twilio_key,          // Twilio API key SIDs
  shopify_token,       // Shopify access tokens and shared secrets
  vault_token,         // HashiCorp Vault service, batch and recovery tokens
  secret_assignment,   // values assigned to credential-named keys
  credential_uri,      // URIs of further schemes with a password
  jwt_parameter,       // JWTs glued to "name=" and similar
  pgp_private_key,     // PGP private key blocks
  ipv6_embedded_ipv4,  // IPv6 addresses with a dotted IPv4 tail
  iso_timestamp,       // ISO 8601 dates with a time of day
  dotted_date,         // day-first dotted dates
  payment_card,        // cards of further issuers, and cards in runs of several
  email_after_key,     // an address with the "key=" in front of it cut off
  de_vat_id,           // German VAT ids in grouped form, check digit verified
  de_passport_number,  // German passport numbers with their check digit
};

inline constexpr std::size_t RULE_COUNT = 23;

// The catalog's detector name of `label` for Rule::catalog, otherwise "quilbay-extended/<rule>".
[[nodiscard]] std::string_view rule_detector_name(Rule rule, Label label) noexcept;
// DETECTOR_VERSION for Rule::catalog, otherwise the rule's own version.
[[nodiscard]] std::string_view rule_detector_version(Rule rule) noexcept;

}  // namespace quilbay

#endif  // QUILBAY_SCAN_RULE_H_
