// The JSON value model of configuration and structured documents, and the helpers every strict
// configuration parser shares. Objects iterate in ascending bytewise key order (std::map over
// std::string), numbers keep their three kinds (signed, unsigned, double).
#ifndef QUILBAY_CONFIG_JSON_FIELDS_H_
#define QUILBAY_CONFIG_JSON_FIELDS_H_

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quilbay/errors/privacy_error.h"

namespace quilbay {

using Json = nlohmann::json;

// True iff nothing is left after trimming Unicode white space from both ends.
[[nodiscard]] bool is_blank(std::string_view text) noexcept;
// `text` without Unicode white space at either end.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text) noexcept;

// Fails with unknown_field at base + "/" + escaped key for the first key (ascending order) that
// is not in `allowed`. REQUIRES: `object` is a JSON object.
[[nodiscard]] Status reject_unknown_fields(const Json& object, std::span<const std::string_view> allowed,
                                           std::string_view base);
[[nodiscard]] Status reject_unknown_fields(const Json& object, std::initializer_list<std::string_view> allowed,
                                           std::string_view base);

// A copy of the string, or invalid_type at `path` with `message`.
[[nodiscard]] Result<std::string> require_string(const Json& value, std::string_view path, std::string_view message);

// RFC 6901: "~" -> "~0", then "/" -> "~1".
[[nodiscard]] std::string json_pointer_segment(std::string_view key);
// The same, appended to `out` (no temporary for the common key without "~" or "/").
void append_json_pointer_segment(std::string& out, std::string_view key);

}  // namespace quilbay

#endif  // QUILBAY_CONFIG_JSON_FIELDS_H_
