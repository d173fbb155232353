// PrivacyError, the one error value of the engine, with its code and reason vocabularies and
// the constructors every subsystem uses. Messages are fixed sentences: whatever varies (path,
// finding index) lives in its own field, and no scanned text, key or token is ever put here.
#ifndef QUILBAY_ERRORS_PRIVACY_ERROR_H_
#define QUILBAY_ERRORS_PRIVACY_ERROR_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quilbay/findings/finding.h"

namespace quilbay {

enum class ErrorCode : std::uint8_t {
  invalid_configuration,       // a configuration document is malformed
  invalid_finding,             // a caller-supplied finding does not describe its text
  key_provider_required,       // pseudonymization without a key provider
  key_not_found,               // the key provider does not know the key
  key_access_denied,           // the key provider refuses access
  key_provider_unavailable,    // the key provider is temporarily unavailable
  invalid_key_material,        // the key provider returned an unusable key
  key_provider_error,          // any other key provider failure
  token_provider_required,     // tokenization without a token provider or scope
  invalid_token,               // a malformed canonical token, or a finding over one
  unsupported_token_version,   // a canonical token of an unknown version
  token_not_found,             // the token provider does not know the token
  token_expired,               // the token provider reports expiry
  token_access_denied,         // the token provider refuses access
  invalid_token_material,      // the token provider answered with unusable results
  token_provider_unavailable,  // the token provider is temporarily unavailable
  token_provider_error,        // any other token provider failure
  unsupported_strategy,        // vocabulary only; nothing raises it
  internal_error,              // an invariant of the engine broke
};
inline constexpr std::size_t ERROR_CODE_COUNT = 19;

enum class ErrorReason : std::uint8_t {
  missing_field,          // a required key is absent
  unknown_field,          // a key outside the allowed set
  invalid_type,           // wrong JSON type
  invalid_value,          // right type, unacceptable value
  empty_value,            // empty or white-space-only string, or empty list
  duplicate_value,        // a repeat where values must be unique
  invalid_regex,          // a pattern does not compile within limits
  limit_exceeded,         // a size or count limit
  matched_text_mismatch,  // finding text differs from its span
  inconsistent_ranges,    // byte and code-point ranges disagree
  out_of_bounds,          // a range leaves the text
  invalid_boundary,       // a byte range splits a character
  invalid_confidence,     // confidence not finite or outside 0..=1
};
inline constexpr std::size_t ERROR_REASON_COUNT = 13;

struct PrivacyError {
  ErrorCode code = ErrorCode::internal_error;
  std::optional<ErrorReason> reason;
  std::optional<std::string> path;  // JSON Pointer; "" is the whole document
  std::optional<std::uint64_t> finding_index;
  std::string_view message;  // always a string literal

  // The display text: the message alone.
  [[nodiscard]] std::string_view display() const noexcept { return message; }
};

template <typename T>
using Result = std::expected<T, PrivacyError>;
// For checks that produce nothing on success.
using Status = std::expected<void, PrivacyError>;

[[nodiscard]] std::string_view error_code_name(ErrorCode code) noexcept;
[[nodiscard]] std::string_view error_reason_name(ErrorReason reason) noexcept;
// The fixed message of codes 2..17 (those with one message); empty for the others.
[[nodiscard]] std::string_view default_message(ErrorCode code) noexcept;

// Code invalid_configuration with the given reason, path and fixed message.
[[nodiscard]] PrivacyError config_error(ErrorReason reason, std::string path, std::string_view message);
[[nodiscard]] PrivacyError missing_field(std::string path, std::string_view message);
// Code invalid_finding with index, the violation's reason and message, and the path
// "/findings/<index>/<field>".
[[nodiscard]] PrivacyError invalid_finding(std::uint64_t index, FindingViolation violation);
// Reason, field name ("byte_range", ...) and message of one violation.
[[nodiscard]] ErrorReason violation_reason(FindingViolation violation) noexcept;
[[nodiscard]] std::string_view violation_field(FindingViolation violation) noexcept;
[[nodiscard]] std::string_view violation_message(FindingViolation violation) noexcept;
// Code invalid_token, "input contains an invalid token".
[[nodiscard]] PrivacyError invalid_token();
// Code invalid_token_material, "token provider returned invalid token material", no path.
[[nodiscard]] PrivacyError invalid_token_material();
// Any code, no reason, the given path (which may be absent) and message.
[[nodiscard]] PrivacyError key_error(ErrorCode code, std::optional<std::string> path, std::string_view message);
// Code internal_error with a fixed message.
[[nodiscard]] PrivacyError internal_error(std::string_view message);
// `error` with prefix + path when it has a path; unchanged otherwise.
[[nodiscard]] PrivacyError prefixed(PrivacyError error, std::string_view prefix);

// Unexpected values for early returns: `return fail(config_error(...));`
[[nodiscard]] inline std::unexpected<PrivacyError> fail(PrivacyError error) {
  return std::unexpected<PrivacyError>(std::move(error));
}

}  // namespace quilbay

#endif  // QUILBAY_ERRORS_PRIVACY_ERROR_H_
