// Name tables of the entity catalog, indexed by Label.
#include "quilbay/findings/label.h"

#include <array>

namespace quilbay {
namespace {

// Translates a Label to its entity type and detector names, and an entity type name back to its
// Label. Both directions read one constant table whose row number equals the numeric value of the
// Label, so forward lookups are a plain array index and the reverse lookup is a scan. A
// compile-time check holds the rows to that order, and nothing here changes at run time.
struct LabelNames {
  Label label;
  std::string_view entity_type;
  std::string_view detector;
};

// The views point at string literals, so names returned from here stay valid for the whole
// program. A row left out at the end would be zero-filled, and its label of value 0 would then
// fail the order check below.
constexpr std::array<LabelNames, LABEL_COUNT> LABEL_TABLE = {{
    {Label::API_KEY, "API_KEY", "quilbay-core/api-key"},
    {Label::CREDENTIAL_URI, "CREDENTIAL_URI", "quilbay-core/credential-uri"},
    {Label::EMAIL, "EMAIL", "quilbay-core/email"},
    {Label::PHONE, "PHONE", "quilbay-core/phone"},
    {Label::SSN, "SSN", "quilbay-core/ssn"},
    {Label::CREDIT_CARD, "CREDIT_CARD", "quilbay-core/credit-card"},
    {Label::IP_ADDRESS, "IP_ADDRESS", "quilbay-core/ip-address"},
    {Label::DATE, "DATE", "quilbay-core/date"},
    {Label::ZIP_CODE, "ZIP_CODE", "quilbay-core/zip-code"},
    {Label::BEARER_TOKEN, "BEARER_TOKEN", "quilbay-core/bearer-token"},
    {Label::JWT, "JWT", "quilbay-core/jwt"},
    {Label::PRIVATE_KEY, "PRIVATE_KEY", "quilbay-core/private-key"},
    {Label::US_ROUTING_NUMBER, "US_ROUTING_NUMBER", "quilbay-core/us-routing-number"},
    {Label::NPI, "NPI", "quilbay-core/npi"},
    {Label::DE_IBAN, "DE_IBAN", "quilbay-core/de-iban"},
    {Label::DE_VAT_ID, "DE_VAT_ID", "quilbay-core/de-vat-id"},
    {Label::DE_TAX_ID, "DE_TAX_ID", "quilbay-core/de-tax-id"},
    {Label::DE_SOCIAL_SECURITY_NUMBER, "DE_SOCIAL_SECURITY_NUMBER", "quilbay-core/de-social-security-number"},
    {Label::DE_POSTAL_CODE, "DE_POSTAL_CODE", "quilbay-core/de-postal-code"},
    {Label::DE_PASSPORT_NUMBER, "DE_PASSPORT_NUMBER", "quilbay-core/de-passport-number"},
    {Label::DE_RESIDENCE_PERMIT_NUMBER, "DE_RESIDENCE_PERMIT_NUMBER", "quilbay-core/de-residence-permit-number"},
    {Label::UUID, "UUID", "quilbay-core/uuid"},
}};

constexpr bool table_in_label_order() {
  for (std::size_t i = 0; i < LABEL_TABLE.size(); ++i)
    if (static_cast<std::size_t>(LABEL_TABLE[i].label) != i) return false;
  return true;
}
static_assert(table_in_label_order(), "LABEL_TABLE must list every Label in enumeration order");

}  // namespace

// Indexes without a range check, so the label must be a declared enumerator.
std::string_view entity_type_name(Label label) noexcept {
  return LABEL_TABLE[static_cast<std::size_t>(label)].entity_type;
}

std::string_view detector_name(Label label) noexcept {
  return LABEL_TABLE[static_cast<std::size_t>(label)].detector;
}

// The match is exact and case-sensitive, on entity type names only: "EMAIL" is found, while
// "email" and "quilbay-core/email" both give nullopt.
std::optional<Label> label_from_name(std::string_view name) noexcept {
  for (const auto& row : LABEL_TABLE)
    if (row.entity_type == name) return row.label;
  return std::nullopt;
}

}  // namespace quilbay
