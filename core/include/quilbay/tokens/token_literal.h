// The canonical token literal that tokenization writes and restoration reads back:
//
//   QBTOKENv1(<length>):<ref>.<version>.<payload>
//
// where each component is unpadded URL-safe Base64 and <length> is the byte length of the body
// after "):". Building, strict component decoding, and finding literals in a text live here;
// which literals a request sends to a provider lives in tokenize.h and restore.h.
#ifndef QUILBAY_TOKENS_TOKEN_LITERAL_H_
#define QUILBAY_TOKENS_TOKEN_LITERAL_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quilbay/errors/privacy_error.h"

namespace quilbay {

// Every literal, of any version, starts with these bytes.
inline constexpr std::string_view TOKEN_PREFIX = "QBTOKENv";
// The prefix of a literal of the one supported version, up to and including "(".
inline constexpr std::string_view TOKEN_V1_PREFIX = "QBTOKENv1(";

// One literal found in a text. Owns copies of everything; the components are decoded.
struct ParsedToken {
  std::string token_ref;         // component 1: valid UTF-8, not blank
  std::string resolved_version;  // component 2: valid UTF-8, not blank
  std::string payload;           // component 3: non-empty opaque bytes
  std::string token;             // the literal exactly as written
  std::size_t start = 0;         // byte offset of the prefix
  std::size_t end = 0;           // byte offset just past the body
  friend bool operator==(const ParsedToken&, const ParsedToken&) = default;
};

// Unpadded URL-safe Base64 (RFC 4648 section 5) of `bytes`.
[[nodiscard]] std::string encode_base64url(std::string_view bytes);

// The literal for the three values, each encoded with encode_base64url. Never fails; the callers
// guarantee non-empty components (validate_tokenize_results checks them first).
[[nodiscard]] std::string build_token_literal(std::string_view token_ref, std::string_view resolved_version,
                                              std::string_view payload);

// The bytes of one canonical component. Fails with invalid_token iff the component is empty,
// holds a character outside the URL-safe alphabet ("=" included), has a dangling last character
// or non-zero leftover bits, or otherwise does not re-encode to itself.
[[nodiscard]] Result<std::string> decode_canonical_component(std::string_view component);

// Parses the literal whose prefix starts at `offset`.
// REQUIRES: text.substr(offset) starts with TOKEN_PREFIX.
// Fails with unsupported_token_version iff the version field is all digits but not "1", and with
// invalid_token for every other defect. The bytes after the body are not examined.
[[nodiscard]] Result<ParsedToken> parse_token_at(std::string_view text, std::size_t offset);

// Every literal of the text, in text order. Every occurrence of TOKEN_PREFIX must start a valid
// literal; the first one that does not decides the error. Occurrences inside a literal's body are
// part of that literal.
[[nodiscard]] Result<std::vector<ParsedToken>> parse_tokens(std::string_view text);

// The valid version-1 literals of the text, in text order; anything that fails to parse is
// ordinary text (scanning resumes just after its "QBTOKENv1("). Runs in time linear in the text.
[[nodiscard]] std::vector<ParsedToken> scan_existing_tokens(std::string_view text);

}  // namespace quilbay

#endif  // QUILBAY_TOKENS_TOKEN_LITERAL_H_
