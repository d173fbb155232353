// The request context of provider-backed requests: a JSON object whose only key, "scope", names
// the token scope passed unchanged to every token provider call of the request.
#ifndef QUILBAY_TRANSFORM_PRIVACY_CONTEXT_H_
#define QUILBAY_TRANSFORM_PRIVACY_CONTEXT_H_

#include <string>

#include "quilbay/config/json_fields.h"
#include "quilbay/errors/privacy_error.h"

namespace quilbay {

// The scope, unchanged. Fails with invalid_configuration: invalid_type at "/context" for a
// non-object, unknown_field at "/context/<key>", then at "/context/scope" missing_field,
// invalid_type for a non-string and empty_value for a blank string.
[[nodiscard]] Result<std::string> parse_privacy_context(const Json& value);

}  // namespace quilbay

#endif  // QUILBAY_TRANSFORM_PRIVACY_CONTEXT_H_
