// REGISTRY: the one explicit, ordered list of detectors, and the locale table.
#include "quilbay/scan/registry.h"

#include <array>

#include "internal/unicode.h"
#include "quilbay/config/json_fields.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay {
namespace {

namespace d = detectors;

// Most detectors ignore the configuration; this adapts them to the registry's shape.
template <DetectFn F>
void plain(std::string_view text, const ScanConfig&, d::AnchorSites&, Candidates& out) {
  F(text, out);
}

// The detectors that start from a literal several of them share.
template <void (*F)(std::string_view, d::AnchorSites&, Candidates&)>
void anchored(std::string_view text, const ScanConfig&, d::AnchorSites& sites, Candidates& out) {
  F(text, sites, out);
}

void email_in_context(std::string_view text, const ScanConfig& config, d::AnchorSites&, Candidates& out) {
  d::email_context::detect(text, config.format, out);
}

void german_selected(std::string_view text, const ScanConfig& config, d::AnchorSites&, Candidates& out) {
  d::german::detect_selected(text, config, out);
}

constexpr Label BEARER_TOKEN_LABELS[] = {Label::BEARER_TOKEN};
constexpr Label API_KEY_LABELS[] = {Label::API_KEY};
constexpr Label CREDENTIAL_URI_LABELS[] = {Label::CREDENTIAL_URI};
constexpr Label JWT_LABELS[] = {Label::JWT};
constexpr Label US_ROUTING_NUMBER_LABELS[] = {Label::US_ROUTING_NUMBER};
constexpr Label NPI_LABELS[] = {Label::NPI};
constexpr Label EMAIL_LABELS[] = {Label::EMAIL};
constexpr Label PHONE_LABELS[] = {Label::PHONE};
constexpr Label SSN_LABELS[] = {Label::SSN};
constexpr Label CREDIT_CARD_LABELS[] = {Label::CREDIT_CARD};
constexpr Label DATE_LABELS[] = {Label::DATE};
constexpr Label ZIP_CODE_LABELS[] = {Label::ZIP_CODE};
constexpr Label IP_ADDRESS_LABELS[] = {Label::IP_ADDRESS};
constexpr Label PRIVATE_KEY_LABELS[] = {Label::PRIVATE_KEY};
constexpr Label GERMAN_LABELS[] = {Label::DE_IBAN,           Label::DE_VAT_ID,          Label::DE_TAX_ID,
                                   Label::DE_SOCIAL_SECURITY_NUMBER, Label::DE_POSTAL_CODE,
                                   Label::DE_PASSPORT_NUMBER, Label::DE_RESIDENCE_PERMIT_NUMBER};
constexpr Label UUID_LABELS[] = {Label::UUID};

using enum ActivationKind;

constexpr std::uint8_t NO_DIGITS = Prerequisite::NO_DIGITS;

// The prerequisites: bearer tokens need the "z" of "authorization" (ASCII case only), vendor API
// keys the "_" every prefix has, credential URIs the "/" of "://" (rarer in text than its ":"),
// JWTs their dots, private keys the hyphens of the BEGIN line, UUIDs their hyphens, e-mail
// addresses the "@"; the digit counts are the fewest ASCII digits an accepted candidate holds (NPI
// 10, routing number 9, phone 7, SSN 9, card 13, date 5 in the month-name form, ZIP 5, dotted IPv4
// 4; IPv6 needs a ":" instead), and the runs are the digits in a row that every layout of the row
// holds somewhere (NPI 10, routing number 9, ZIP 5, the SSN's last group 4, a date's year 4).
// Every German row's value holds ASCII digits: at least 5 (a postal code), at least 3 in a row (a
// tax id's groups).
constexpr std::array<DetectorRegistration, 16> REGISTRY = {{
    {BEARER_TOKEN_LABELS, &plain<&d::bearer_token::detect>, default_, {NO_DIGITS, "zZ"}},
    {API_KEY_LABELS, &plain<&d::api_key::detect>, default_, {NO_DIGITS, "_"}},
    {CREDENTIAL_URI_LABELS, &anchored<&d::credential_uri::detect>, default_, {NO_DIGITS, "/"}},
    {JWT_LABELS, &plain<&d::jwt::detect>, default_, {NO_DIGITS, "."}},
    {US_ROUTING_NUMBER_LABELS, &plain<&d::us_routing_number::detect>, default_, {9, "", 9}},
    {NPI_LABELS, &plain<&d::npi::detect>, default_, {10, "", 10}},
    {EMAIL_LABELS, &email_in_context, default_, {NO_DIGITS, "@"}},
    {PHONE_LABELS, &plain<&d::detect_phone>, default_, {7, ""}},
    {SSN_LABELS, &plain<&d::detect_ssn>, default_, {9, "", 4}},
    {CREDIT_CARD_LABELS, &plain<&d::detect_credit_card>, default_, {13, ""}},
    {DATE_LABELS, &plain<&d::detect_date>, default_, {5, "", 4}},
    {ZIP_CODE_LABELS, &plain<&d::detect_zip_code>, default_, {5, "", 5}},
    {IP_ADDRESS_LABELS, &plain<&d::detect_ip_address>, default_, {4, ":"}},
    {PRIVATE_KEY_LABELS, &anchored<&d::private_key::detect>, default_, {NO_DIGITS, "-"}},
    {GERMAN_LABELS, &german_selected, locale, {5, "", 3}},
    {UUID_LABELS, &plain<&d::uuid::detect>, scan_config, {NO_DIGITS, "-"}},
}};

constexpr Label DE_VAT_ID_LABELS[] = {Label::DE_VAT_ID};
constexpr Label DE_PASSPORT_NUMBER_LABELS[] = {Label::DE_PASSPORT_NUMBER};

// The extended profile's rules. Each reports one label of a row above under that row's
// activation. Prerequisites: vendor prefixes begin with one of "AxgSnpsh", assignments hold ":"
// or "=", URIs the "/" of "://", JWT headers "eyJ", PGP armor hyphens, embedded IPv6 ":"; a
// timestamp or dotted date holds at least 6 digits, a card 12, a grouped VAT id 9, a passport
// number's check digit 1.
constexpr std::array<DetectorRegistration, 10> EXTENDED_REGISTRY = {{
    {API_KEY_LABELS, &plain<&d::vendor_token::detect>, default_, {NO_DIGITS, "AxgSnpsh"}},
    {API_KEY_LABELS, &plain<&d::secret_assignment::detect>, default_, {NO_DIGITS, ":="}},
    {CREDENTIAL_URI_LABELS, &anchored<&d::connection_uri::detect>, default_, {NO_DIGITS, "/"}},
    {JWT_LABELS, &anchored<&d::jwt_parameter::detect>, default_, {NO_DIGITS, "J"}},
    {PRIVATE_KEY_LABELS, &anchored<&d::pgp_key::detect>, default_, {NO_DIGITS, "-"}},
    {IP_ADDRESS_LABELS, &plain<&d::ipv6_embedded::detect>, default_, {NO_DIGITS, ":"}},
    {DATE_LABELS, &plain<&d::timestamp::detect>, default_, {6, ""}},
    {CREDIT_CARD_LABELS, &plain<&d::payment_card::detect>, default_, {12, ""}},
    {DE_VAT_ID_LABELS, &plain<&d::german_checked::detect_vat_id>, locale, {9, ""}},
    {DE_PASSPORT_NUMBER_LABELS, &plain<&d::german_checked::detect_passport_number>, locale, {1, ""}},
}};

constexpr std::array<LocaleRow, 5> LOCALE_TABLE = {{
    {"de", true},
    {"de-DE", true},
    {"de_DE", true},
    {"en-US", false},
    {"fr", false},
}};


}  // namespace

std::span<const DetectorRegistration> registry() noexcept { return REGISTRY; }

std::span<const DetectorRegistration> extended_registry() noexcept { return EXTENDED_REGISTRY; }

std::span<const LocaleRow> locale_table() noexcept { return LOCALE_TABLE; }

LocaleActivation locale_activation(std::string_view locale) noexcept {
  const std::string_view trimmed = trim_unicode_space(locale);
  for (const auto& row : LOCALE_TABLE)
    if (internal::iequals_ascii(trimmed, row.name))
      return row.activates_locale_detectors ? LocaleActivation::activating : LocaleActivation::supported;
  return LocaleActivation::unsupported;
}

bool text_entity_supported(std::string_view name) noexcept {
  for (const auto& registration : REGISTRY)
    for (Label label : registration.labels)
      if (entity_type_name(label) == name) return true;
  return false;
}

}  // namespace quilbay
