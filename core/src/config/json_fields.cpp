// Helpers shared by every strict configuration parser.
#include "quilbay/config/json_fields.h"

#include "internal/unicode.h"

namespace quilbay {

// Scans forward twice: once to find the first non-space, once to find where the last non-space
// ends. For "  a b ", begin is 2 and end moves to 3, then 5, giving "a b". Text of nothing but
// spaces gives an empty view. The result points into the caller's buffer, so that buffer must
// outlive it.
std::string_view trim_unicode_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = internal::unicode_space_length(text, begin);
    if (n == 0) break;
    begin += n;
  }
  // Walk forward to find the last non-space character, so multi-byte spaces at the end are
  // recognised without decoding backwards.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const auto d = internal::decode_utf8(text, pos);
    pos += d.length;
    if (!internal::is_unicode_space(d.codepoint)) end = pos;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) noexcept { return trim_unicode_space(text).empty(); }

// Stops at the first key that is not in the list, and looks at this object's own keys only, not at
// nested ones.
Status reject_unknown_fields(const Json& object, std::span<const std::string_view> allowed, std::string_view base) {
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (std::string_view name : allowed) known = known || name == key;
    if (!known) {
      std::string path(base);
      path += '/';
      // Escaping keeps the key a single path step: with an empty base, "a/b" is reported as
      // "/a~1b".
      path += json_pointer_segment(key);
      return fail(config_error(ErrorReason::unknown_field, std::move(path), "configuration contains an unknown field"));
    }
  }
  return {};
}

Status reject_unknown_fields(const Json& object, std::initializer_list<std::string_view> allowed,
                             std::string_view base) {
  // The span borrows the list's backing array, which lives until this call returns.
  return reject_unknown_fields(object, std::span<const std::string_view>(allowed.begin(), allowed.size()), base);
}

Result<std::string> require_string(const Json& value, std::string_view path, std::string_view message) {
  if (!value.is_string()) return fail(config_error(ErrorReason::invalid_type, std::string(path), message));
  return value.get<std::string>();
}

// Keys rarely hold "~" or "/": the runs between them are appended whole.
void append_json_pointer_segment(std::string& out, std::string_view key) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i] != '~' && key[i] != '/') continue;
    out.append(key.data() + from, i - from);
    // Output goes to a separate string, so a written "~" is not escaped again: "a/b~c" becomes
    // "a~1b~0c".
    out += key[i] == '~' ? "~0" : "~1";
    from = i + 1;
  }
  out.append(key.data() + from, key.size() - from);
}

std::string json_pointer_segment(std::string_view key) {
  std::string out;
  // A lower bound, since each escaped character adds one byte.
  out.reserve(key.size());
  append_json_pointer_segment(out, key);
  return out;
}

}  // namespace quilbay
