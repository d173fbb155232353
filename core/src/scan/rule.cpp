// Names and versions of the extended rules, indexed by Rule.
#include "quilbay/scan/rule.h"

#include <array>

#include "internal/tables.h"

namespace quilbay {
namespace {

// The lookups below go by position and never read the rule member; it is there so that the order
// can be checked at compile time.
struct RuleNames {
  Rule rule;
  std::string_view detector;
  std::string_view version;
};

// Each rule is versioned on its own: a change to one rule's matching changes only its version.
constexpr std::array<RuleNames, RULE_COUNT> RULE_TABLE = {{
    {Rule::catalog, "", ""},
    {Rule::aws_access_key, "quilbay-extended/aws-access-key", "1.0.0"},
    {Rule::slack_token, "quilbay-extended/slack-token", "1.0.0"},
    {Rule::google_api_key, "quilbay-extended/google-api-key", "1.0.0"},
    {Rule::gitlab_token, "quilbay-extended/gitlab-token", "1.0.0"},
    {Rule::sendgrid_key, "quilbay-extended/sendgrid-key", "1.0.0"},
    {Rule::npm_token, "quilbay-extended/npm-token", "1.0.0"},
    {Rule::pypi_token, "quilbay-extended/pypi-token", "1.0.0"},
    {Rule::openai_key, "quilbay-extended/openai-key", "1.0.0"},
    {Rule::twilio_key, "quilbay-extended/twilio-key", "1.0.0"},
    {Rule::shopify_token, "quilbay-extended/shopify-token", "1.0.0"},
    {Rule::vault_token, "quilbay-extended/vault-token", "1.0.0"},
    {Rule::secret_assignment, "quilbay-extended/secret-assignment", "1.0.0"},
    {Rule::credential_uri, "quilbay-extended/credential-uri", "1.0.0"},
    {Rule::jwt_parameter, "quilbay-extended/jwt-parameter", "1.0.0"},
    {Rule::pgp_private_key, "quilbay-extended/pgp-private-key", "1.0.0"},
    {Rule::ipv6_embedded_ipv4, "quilbay-extended/ipv6-embedded-ipv4", "1.0.0"},
    {Rule::iso_timestamp, "quilbay-extended/iso-timestamp", "1.0.0"},
    {Rule::dotted_date, "quilbay-extended/dotted-date", "1.0.0"},
    {Rule::payment_card, "quilbay-extended/payment-card", "1.0.0"},
    {Rule::email_after_key, "quilbay-extended/email-after-key", "1.0.0"},
    {Rule::de_vat_id, "quilbay-extended/de-vat-id", "1.0.0"},
    {Rule::de_passport_number, "quilbay-extended/de-passport-number", "1.0.0"},
}};
// The casts below rely on this. Two swapped rows would still compile without it and report each
// other's names, and a forgotten row would leave a value-initialized entry at the end of the
// array.
static_assert(internal::covers_in_order(RULE_TABLE, &RuleNames::rule), "RULE_TABLE must list every Rule in order");

}  // namespace

// One Rule value stands for all catalog detectors, so only the label can tell their names apart.
// For any other rule the label is ignored: Rule::credential_uri gives
// "quilbay-extended/credential-uri" whatever label is passed. The catalog row's empty strings are
// never returned; the row keeps the indexes aligned.
std::string_view rule_detector_name(Rule rule, Label label) noexcept {
  if (rule == Rule::catalog) return detector_name(label);
  // The index is not range-checked, so rule must be a declared enumerator. The view points at a
  // string literal and stays valid for the whole program.
  return RULE_TABLE[static_cast<std::size_t>(rule)].detector;
}

// Catalog detectors share one version, which is why no label is needed here, while each extended
// rule reports the version in its own row.
std::string_view rule_detector_version(Rule rule) noexcept {
  if (rule == Rule::catalog) return DETECTOR_VERSION;
  return RULE_TABLE[static_cast<std::size_t>(rule)].version;
}

}  // namespace quilbay
