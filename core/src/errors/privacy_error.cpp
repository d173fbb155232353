// Name and message tables of the error vocabulary, and the error constructors.
#include "quilbay/errors/privacy_error.h"

#include <array>

#include "internal/tables.h"

namespace quilbay {
namespace {

// An empty message marks a code without a single wording; default_message then returns an empty
// view, and the text has to come from whoever builds the error.
struct CodeRow {
  ErrorCode code;
  std::string_view name;
  std::string_view message;  // the one fixed message, where the code has exactly one
};

// Row position is the lookup key: error_code_name and default_message index this array with the
// numeric value of the code, so each row must stand at the position of its enumerator. Extra rows
// would not compile, while a forgotten last row would leave a value-initialized entry with an
// empty name.
constexpr std::array<CodeRow, ERROR_CODE_COUNT> CODE_TABLE = {{
    {ErrorCode::invalid_configuration, "invalid_configuration", ""},
    {ErrorCode::invalid_finding, "invalid_finding", ""},
    {ErrorCode::key_provider_required, "key_provider_required", "pseudonymization requires a runtime key provider"},
    {ErrorCode::key_not_found, "key_not_found", "key provider could not find the requested key"},
    {ErrorCode::key_access_denied, "key_access_denied", "key provider denied access to the requested key"},
    {ErrorCode::key_provider_unavailable, "key_provider_unavailable", "key provider is temporarily unavailable"},
    {ErrorCode::invalid_key_material, "invalid_key_material", "key provider returned invalid key material"},
    {ErrorCode::key_provider_error, "key_provider_error", "key provider could not resolve the requested key"},
    {ErrorCode::token_provider_required, "token_provider_required",
     "tokenization requires a runtime token provider and request scope"},
    {ErrorCode::invalid_token, "invalid_token", "input contains an invalid token"},
    {ErrorCode::unsupported_token_version, "unsupported_token_version", "input contains an unsupported token version"},
    {ErrorCode::token_not_found, "token_not_found", "token was not found"},
    {ErrorCode::token_expired, "token_expired", "token has expired"},
    {ErrorCode::token_access_denied, "token_access_denied", "token access was denied"},
    {ErrorCode::invalid_token_material, "invalid_token_material", "token provider returned invalid token material"},
    {ErrorCode::token_provider_unavailable, "token_provider_unavailable", "token provider is temporarily unavailable"},
    {ErrorCode::token_provider_error, "token_provider_error", "token provider could not complete the request"},
    {ErrorCode::unsupported_strategy, "unsupported_strategy", ""},
    {ErrorCode::internal_error, "internal_error", ""},
}};

struct ReasonRow {
  ErrorReason reason;
  std::string_view name;
};

// Reasons have no text of their own here. The message that goes with a reason comes from the
// caller of config_error or from the violation row.
constexpr std::array<ReasonRow, ERROR_REASON_COUNT> REASON_TABLE = {{
    {ErrorReason::missing_field, "missing_field"},
    {ErrorReason::unknown_field, "unknown_field"},
    {ErrorReason::invalid_type, "invalid_type"},
    {ErrorReason::invalid_value, "invalid_value"},
    {ErrorReason::empty_value, "empty_value"},
    {ErrorReason::duplicate_value, "duplicate_value"},
    {ErrorReason::invalid_regex, "invalid_regex"},
    {ErrorReason::limit_exceeded, "limit_exceeded"},
    {ErrorReason::matched_text_mismatch, "matched_text_mismatch"},
    {ErrorReason::inconsistent_ranges, "inconsistent_ranges"},
    {ErrorReason::out_of_bounds, "out_of_bounds"},
    {ErrorReason::invalid_boundary, "invalid_boundary"},
    {ErrorReason::invalid_confidence, "invalid_confidence"},
}};

// Holds what invalid_finding needs to describe one violation: the field becomes the last segment
// of the error path, and the reason and message go into the error.
struct ViolationRow {
  FindingViolation violation;
  std::string_view field;
  ErrorReason reason;
  std::string_view message;
};

// Several violations share a field, so the reason and message tell them apart. The size is written
// as a literal, so a new FindingViolation needs a row and a larger size; without them
// violation_row would index past the end.
constexpr std::array<ViolationRow, 8> VIOLATION_TABLE = {{
    {FindingViolation::byte_range_empty, "byte_range", ErrorReason::invalid_value,
     "finding byte range must be non-empty and increasing"},
    {FindingViolation::byte_range_out_of_bounds, "byte_range", ErrorReason::out_of_bounds,
     "finding byte range is outside the source text"},
    {FindingViolation::byte_range_not_boundary, "byte_range", ErrorReason::invalid_boundary,
     "finding byte range does not use UTF-8 boundaries"},
    {FindingViolation::codepoint_range_empty, "codepoint_range", ErrorReason::invalid_value,
     "finding code-point range must be non-empty and increasing"},
    {FindingViolation::codepoint_range_out_of_bounds, "codepoint_range", ErrorReason::out_of_bounds,
     "finding code-point range is outside the source text"},
    {FindingViolation::ranges_inconsistent, "codepoint_range", ErrorReason::inconsistent_ranges,
     "finding byte and code-point ranges select different text"},
    {FindingViolation::matched_text_mismatch, "matched_text", ErrorReason::matched_text_mismatch,
     "finding text does not match the selected source span"},
    {FindingViolation::confidence_invalid, "confidence", ErrorReason::invalid_confidence,
     "finding confidence must be finite and in 0.0..=1.0"},
}};

using internal::covers_in_order;
// The lookups below index by enum value and never compare the value stored in the row, so order
// has to be settled at compile time. Two swapped rows would otherwise give one code the name and
// message of another.
static_assert(covers_in_order(CODE_TABLE, &CodeRow::code), "CODE_TABLE must follow ErrorCode");
static_assert(covers_in_order(REASON_TABLE, &ReasonRow::reason), "REASON_TABLE must follow ErrorReason");
static_assert(covers_in_order(VIOLATION_TABLE, &ViolationRow::violation), "VIOLATION_TABLE must follow FindingViolation");

// The index is not checked, so v must be a declared enumerator. The table has static storage, so
// the returned reference stays valid.
const ViolationRow& violation_row(FindingViolation v) noexcept { return VIOLATION_TABLE[static_cast<std::size_t>(v)]; }

}  // namespace

// The returned view refers to a string literal, so a caller may keep it without copying.
std::string_view error_code_name(ErrorCode code) noexcept { return CODE_TABLE[static_cast<std::size_t>(code)].name; }

std::string_view error_reason_name(ErrorReason reason) noexcept {
  return REASON_TABLE[static_cast<std::size_t>(reason)].name;
}

// Empty for invalid_configuration, invalid_finding, unsupported_strategy and internal_error, so a
// caller must not assume there is text to show.
std::string_view default_message(ErrorCode code) noexcept {
  return CODE_TABLE[static_cast<std::size_t>(code)].message;
}

// The message is a parameter because the table row of invalid_configuration is blank. The finding
// index stays unset, since only invalid_finding fills it.
PrivacyError config_error(ErrorReason reason, std::string path, std::string_view message) {
  return PrivacyError{ErrorCode::invalid_configuration, reason, std::move(path), std::nullopt, message};
}

PrivacyError missing_field(std::string path, std::string_view message) {
  return config_error(ErrorReason::missing_field, std::move(path), message);
}

// These three accessors read the same row that invalid_finding uses, so their answers agree with
// the error built for the same violation.
ErrorReason violation_reason(FindingViolation violation) noexcept { return violation_row(violation).reason; }
std::string_view violation_field(FindingViolation violation) noexcept { return violation_row(violation).field; }
std::string_view violation_message(FindingViolation violation) noexcept { return violation_row(violation).message; }

// Index 2 with confidence_invalid gives the path "/findings/2/confidence". The index is also
// stored as a number, so a reader of the error need not parse the path.
PrivacyError invalid_finding(std::uint64_t index, FindingViolation violation) {
  const auto& row = violation_row(violation);
  std::string path = "/findings/" + std::to_string(index) + "/";
  path += row.field;
  return PrivacyError{ErrorCode::invalid_finding, row.reason, std::move(path), index, row.message};
}

// Goes through key_error, which takes whatever code it is given and is not limited to key codes.
// No path is set, so prefixed leaves this error unchanged.
PrivacyError invalid_token_material() {
  return key_error(ErrorCode::invalid_token_material, std::nullopt, default_message(ErrorCode::invalid_token_material));
}

PrivacyError invalid_token() {
  return PrivacyError{ErrorCode::invalid_token, std::nullopt, std::nullopt, std::nullopt,
                      default_message(ErrorCode::invalid_token)};
}

// The code is stored without a check, and neither a reason nor a finding index is set. A nullopt
// path means the error names no location.
PrivacyError key_error(ErrorCode code, std::optional<std::string> path, std::string_view message) {
  return PrivacyError{code, std::nullopt, std::move(path), std::nullopt, message};
}

PrivacyError internal_error(std::string_view message) {
  return PrivacyError{ErrorCode::internal_error, std::nullopt, std::nullopt, std::nullopt, message};
}

// Puts an outer location in front of a path built further in: "/outer" before "/name" gives
// "/outer/name". No separator is added, so the slash must come with one of the two parts. An error
// without a path stays without one.
PrivacyError prefixed(PrivacyError error, std::string_view prefix) {
  if (error.path) error.path->insert(0, prefix);
  return error;
}

}  // namespace quilbay
