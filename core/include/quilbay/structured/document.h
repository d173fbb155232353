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
