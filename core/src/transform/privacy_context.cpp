// Parsing of the request context.
#include "quilbay/transform/privacy_context.h"

namespace quilbay {

// Turns a JSON request context into its scope string, stopping at the first failure: not an
// object, unknown field, scope missing, not a string, then blank. A returned scope is therefore
// never blank, and nothing here trims it.
Result<std::string> parse_privacy_context(const Json& value) {
  if (!value.is_object()) return fail(config_error(ErrorReason::invalid_type, "/context", "context must be an object"));
  if (auto known = reject_unknown_fields(value, {"scope"}, "/context"); !known) return fail(known.error());
  const auto scope = value.find("scope");
  if (scope == value.end()) return fail(missing_field("/context/scope", "token operations require scope"));
  auto text = require_string(*scope, "/context/scope", "scope must be a string");
  if (!text) return fail(text.error());
  if (is_blank(*text))
    return fail(config_error(ErrorReason::empty_value, "/context/scope", "scope must not be empty or whitespace-only"));
  return std::move(*text);
}

}  // namespace quilbay
