// Building and parsing canonical token literals. Parsing walks each literal once, left to right,
// and stops at the first byte that cannot belong to it; that is what keeps the existing-token
// scan linear even on text crowded with near-literals.
#include "quilbay/tokens/token_literal.h"

#include <array>
#include <cstdint>
#include <limits>

#include "quilbay/config/json_fields.h"
#include "internal/unicode.h"
#include "tokens/utf8.h"

namespace quilbay {
namespace {

constexpr std::string_view BASE64URL_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < BASE64URL_ALPHABET.size(); ++i)
    table[static_cast<unsigned char>(BASE64URL_ALPHABET[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr std::array<std::int8_t, 256> DECODE_TABLE = make_decode_table();

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool in_alphabet(char c) noexcept { return DECODE_TABLE[static_cast<unsigned char>(c)] >= 0; }

PrivacyError unsupported_version() {
  return PrivacyError{ErrorCode::unsupported_token_version, std::nullopt, std::nullopt, std::nullopt,
                      default_message(ErrorCode::unsupported_token_version)};
}

// A decoded reference or version must survive the trip into a Python str, hence strict UTF-8.
bool is_token_text(std::string_view decoded) noexcept { return internal::is_valid_utf8(decoded) && !is_blank(decoded); }

}  // namespace

std::string encode_base64url(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += BASE64URL_ALPHABET[(v >> 18) & 63];
    out += BASE64URL_ALPHABET[(v >> 12) & 63];
    out += BASE64URL_ALPHABET[(v >> 6) & 63];
    out += BASE64URL_ALPHABET[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = at(i) << 16;
    out += BASE64URL_ALPHABET[(v >> 18) & 63];
    out += BASE64URL_ALPHABET[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += BASE64URL_ALPHABET[(v >> 18) & 63];
    out += BASE64URL_ALPHABET[(v >> 12) & 63];
    out += BASE64URL_ALPHABET[(v >> 6) & 63];
  }
  return out;
}

std::string build_token_literal(std::string_view token_ref, std::string_view resolved_version,
                                std::string_view payload) {
  std::string body = encode_base64url(token_ref);
  body += '.';
  body += encode_base64url(resolved_version);
  body += '.';
  body += encode_base64url(payload);
  std::string literal(TOKEN_V1_PREFIX);
  literal += std::to_string(body.size());
  literal += "):";
  literal += body;
  return literal;
}

Result<std::string> decode_canonical_component(std::string_view component) {
  // A lone final character carries only 6 bits, less than a byte: it can never be canonical.
  const std::size_t groups = component.size() / 4, tail = component.size() % 4;
  if (component.empty() || tail == 1) return fail(invalid_token());
  std::string out(groups * 3 + (tail == 0 ? 0 : tail - 1), '\0');
  const auto value = [&](std::size_t i) { return DECODE_TABLE[static_cast<unsigned char>(component[i])]; };
  char* write = out.data();
  for (std::size_t g = 0; g < groups; ++g) {
    const std::int8_t a = value(4 * g), b = value(4 * g + 1), c = value(4 * g + 2), d = value(4 * g + 3);
    if ((a | b | c | d) < 0) return fail(invalid_token());
    const std::uint32_t v =
        (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
    *write++ = static_cast<char>(v >> 16);
    *write++ = static_cast<char>(v >> 8);
    *write++ = static_cast<char>(v);
  }
  if (tail != 0) {
    const std::size_t i = groups * 4;
    const std::int8_t a = value(i), b = value(i + 1), c = tail == 3 ? value(i + 2) : 0;
    if ((a | b | c) < 0) return fail(invalid_token());
    const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6);
    // Lenient decoders drop non-zero leftover bits, which would let two spellings name one
    // value. With them zero, re-encoding the bytes gives back exactly this component.
    if ((tail == 2 ? (v & 0xFFFF) : (v & 0xFF)) != 0) return fail(invalid_token());
    *write++ = static_cast<char>(v >> 16);
    if (tail == 3) *write++ = static_cast<char>(v >> 8);
  }
  return out;
}

Result<ParsedToken> parse_token_at(std::string_view text, std::size_t offset) {
  const std::size_t n = text.size();
  // Version: a run of digits closed by "(". Anything else before the first "(" is malformed.
  const std::size_t version_start = offset + TOKEN_PREFIX.size();
  std::size_t pos = version_start;
  while (pos < n && is_digit(text[pos])) ++pos;
  if (pos == version_start || pos == n || text[pos] != '(') return fail(invalid_token());
  if (text.substr(version_start, pos - version_start) != "1") return fail(unsupported_version());

  // Length: canonical decimal closed by "):", fitting a size_t. The first byte that cannot
  // continue the digits settles it, whatever follows.
  const std::size_t length_start = ++pos;
  std::size_t length = 0;
  while (pos < n && is_digit(text[pos])) {
    const std::size_t digit = static_cast<std::size_t>(text[pos] - '0');
    if (length > (std::numeric_limits<std::size_t>::max() - digit) / 10) return fail(invalid_token());
    length = length * 10 + digit;
    ++pos;
  }
  const std::size_t digits = pos - length_start;
  if (digits == 0 || (digits > 1 && text[length_start] == '0')) return fail(invalid_token());
  if (n - pos < 2 || text[pos] != ')' || text[pos + 1] != ':') return fail(invalid_token());

  const std::size_t body_start = pos + 2;
  if (length > n - body_start) return fail(invalid_token());
  const std::size_t body_end = body_start + length;
  if (body_end < n && internal::is_continuation_byte(text[body_end])) return fail(invalid_token());

  // Split at the two dots, rejecting any other byte outside the alphabet on the way.
  std::array<std::size_t, 2> dots{};
  std::size_t dot_count = 0;
  for (std::size_t i = body_start; i < body_end; ++i) {
    if (text[i] == '.') {
      if (dot_count == dots.size()) return fail(invalid_token());
      dots[dot_count++] = i;
    } else if (!in_alphabet(text[i])) {
      return fail(invalid_token());
    }
  }
  if (dot_count != dots.size()) return fail(invalid_token());

  ParsedToken token;
  auto ref = decode_canonical_component(text.substr(body_start, dots[0] - body_start));
  if (!ref) return fail(ref.error());
  auto version = decode_canonical_component(text.substr(dots[0] + 1, dots[1] - dots[0] - 1));
  if (!version) return fail(version.error());
  auto payload = decode_canonical_component(text.substr(dots[1] + 1, body_end - dots[1] - 1));
  if (!payload) return fail(payload.error());
  if (!is_token_text(*ref) || !is_token_text(*version)) return fail(invalid_token());

  token.token_ref = std::move(*ref);
  token.resolved_version = std::move(*version);
  token.payload = std::move(*payload);
  token.token = std::string(text.substr(offset, body_end - offset));
  token.start = offset;
  token.end = body_end;
  return token;
}

Result<std::vector<ParsedToken>> parse_tokens(std::string_view text) {
  std::vector<ParsedToken> tokens;
  for (std::size_t pos = text.find(TOKEN_PREFIX); pos != std::string_view::npos;
       pos = text.find(TOKEN_PREFIX, pos)) {
    auto token = parse_token_at(text, pos);
    if (!token) return fail(token.error());
    pos = token->end;
    tokens.push_back(std::move(*token));
  }
  return tokens;
}

std::vector<ParsedToken> scan_existing_tokens(std::string_view text) {
  std::vector<ParsedToken> tokens;
  for (std::size_t pos = text.find(TOKEN_V1_PREFIX); pos != std::string_view::npos;
       pos = text.find(TOKEN_V1_PREFIX, pos)) {
    auto token = parse_token_at(text, pos);
    if (token) {
      pos = token->end;
      tokens.push_back(std::move(*token));
    } else {
      pos += TOKEN_V1_PREFIX.size();
    }
  }
  return tokens;
}

}  // namespace quilbay
