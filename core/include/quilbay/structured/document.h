// Structured documents: which JSON values are accepted, the string leaves of a document with
// their RFC 6901 pointers, pointer resolution, and the JSON reader and writer behind them.
// Nothing here recurses on the nesting depth of its input, so a document nested a million levels
// deep is refused (or written) without exhausting the call stack. Field mapping, scanning and
// transformation live in the other headers of this folder.
#ifndef QUILBAY_STRUCTURED_DOCUMENT_H_
#define QUILBAY_STRUCTURED_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quilbay/config/json_fields.h"
#include "quilbay/errors/privacy_error.h"

namespace quilbay::structured {

// The deepest container a document may hold: the root is at depth 1.
inline constexpr std::size_t MAX_DOCUMENT_DEPTH = 127;
// 2^53 - 1, the largest magnitude a document number may have.
inline constexpr double MAX_SAFE_INTEGER = 9007199254740991.0;

// One string value of a document. Borrows from the document and must not outlive it.
struct Leaf {
  std::string path;                     // JSON Pointer of the value, never empty
  std::string_view value;               // the string itself
  std::optional<std::string_view> key;  // the member key; absent for an array element
};

// The one error every unacceptable document produces: invalid_configuration / invalid_type at
// "/data". The Python layer also uses it for data it cannot turn into JSON at all.
[[nodiscard]] PrivacyError invalid_data();

// True iff a document may hold the number `value`: finite, and at most MAX_SAFE_INTEGER in
// magnitude when it is integral. Integers are judged after conversion to a double.
[[nodiscard]] bool number_acceptable(double value) noexcept;

// Builds a document from a stream of value events (nlohmann's SAX interface), refusing it at the
// first event that breaks a document rule: a scalar root, a container deeper than
// MAX_DOCUMENT_DEPTH, or an unacceptable number. Every event returns false once the document is
// refused, and the producer should stop. The JSON reader drives it, and so can any other
// producer (the Python layer walks its own objects into it), so both apply the same rules.
class DocumentBuilder {
 public:
  using string_t = Json::string_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) {
    return number_acceptable(static_cast<double>(value)) && put(Json(value));
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return number_acceptable(static_cast<double>(value)) && put(Json(value));
  }
  bool number_float(Json::number_float_t value, const string_t& = {}) {
    return number_acceptable(value) && put(Json(value));
  }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t = 0) { return open_container(Json::object()); }
  bool start_array(std::size_t = 0) { return open_container(Json::array()); }
  bool end_object() { return close_container(); }
  bool end_array() { return close_container(); }
  // The next event is the value of member `value` of the innermost object.
  bool key(string_t& value) {
    key_ = std::move(value);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // The document once every container is closed; invalid_data() if none was opened or one is
  // still open.
  [[nodiscard]] Result<Json> finish();

 private:
  // Adds `value` to the innermost open container and returns where it now lives. A value
  // outside any container is a scalar root, which no document may have.
  Json* place(Json&& value);
  bool put(Json&& value) { return place(std::move(value)) != nullptr; }
  bool open_container(Json&& empty);
  bool close_container() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  string_t key_;
};

// Reads JSON text (RFC 8259) into a document. Returns the document iff the text parses, its root
// is an object or array, no container lies deeper than MAX_DOCUMENT_DEPTH and every number is
// finite with a magnitude of at most MAX_SAFE_INTEGER; otherwise invalid_data(). Parsing stops at
// the first offending value, so an overly deep text costs no more than its first 128 levels.
[[nodiscard]] Result<Json> parse_document_json(std::string_view text);

// The string leaves of `document`, depth first, object members in ascending bytewise key order,
// array elements in index order; or invalid_data() when the document breaks a rule of
// parse_document_json (checked in the same traversal, the first offending value ends it).
[[nodiscard]] Result<std::vector<Leaf>> leaves(const Json& document);

// RFC 6901 evaluation of `pointer` against `document`: the value it names, or null when it names
// nothing. Array tokens resolve only as decimal numbers without sign or leading zeros ("-" never
// resolves); a "~" not followed by "0" or "1" never resolves. The empty pointer is the root.
[[nodiscard]] const Json* resolve_pointer(const Json& document, std::string_view pointer);
[[nodiscard]] Json* resolve_pointer(Json& document, std::string_view pointer);

// Compact JSON text of `value`: no insignificant white space, members in the document's key
// order, strings as UTF-8 with only the escapes JSON requires, numbers in the reader's own format
// (a float always shows a fraction or exponent, so it reads back as a float).
[[nodiscard]] std::string write_document_json(const Json& value);

}  // namespace quilbay::structured

#endif  // QUILBAY_STRUCTURED_DOCUMENT_H_
