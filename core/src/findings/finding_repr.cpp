// Text form of findings: debug quoting of strings and shortest float formatting.
#include "quilbay/findings/finding_repr.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <re2/re2.h>

#include "internal/unicode.h"

namespace quilbay {
namespace {

// Characters written as \u{...}: combining marks, controls, format characters, private use,
// unassigned code points, and the line and paragraph separators.
bool needs_escape(char32_t cp, std::string_view encoded) {
  // ASCII is settled here by value, so the regex runs only for code points from 0x80 up.
  if (cp < 0x20 || cp == 0x7F) return true;
  if (cp < 0x80) return false;
  // Compiled once, on the first non-ASCII character, and reused by later calls.
  static const RE2 NON_PRINTABLE(R"([\p{M}\p{Cc}\p{Cf}\p{Co}\p{Cs}\p{Zl}\p{Zp}\x{fffe}\x{ffff}])");
  return RE2::FullMatch(re2::StringPiece(encoded.data(), encoded.size()), NON_PRINTABLE);
}

}  // namespace

std::string quote_debug(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [cp, length] = internal::decode_utf8(text, pos);
    const std::string_view encoded = text.substr(pos, length);
    // Must happen before the switch: its cases continue the loop, which has no increment of its
    // own, so a later advance would be skipped and the loop would not end.
    pos += length;
    switch (cp) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      default: break;
    }
    if (needs_escape(cp, encoded)) {
      char hex[16];
      const auto end = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(cp), 16).ptr;
      out += "\\u{";
      out.append(hex, end);
      out += '}';
    } else
      out += encoded;
  }
  out += '"';
  return out;
}

std::string format_f32(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Zero compares equal whatever its sign, so signbit is needed to keep "-0.0" apart from "0.0".
  if (value == 0.0f) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits and their decimal exponent, from the scientific form d.ddde±x.
  char buf[64];
  // With no precision given, to_chars writes the fewest digits that read back as the same float.
  // 123.5 gives "1.235e+02", which the steps below split into digits "1235" and exponent 2.
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  const bool negative = sci.front() == '-';
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
    if (c != '.') digits += c;
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

  std::string out = negative ? "-" : "";
  const float magnitude = std::fabs(value);
  // Very small and very large magnitudes keep the exponent form, without plus sign or zero
  // padding: 1.5e-05 is written as "1.5e-5".
  if (magnitude < 1e-4f || magnitude >= 1e16f) {
    out += digits.front();
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
    return out;
  }
  // The exponent counts the zeros after the point, less one: 0.05 has digits "5" and exponent -2,
  // so one zero is added.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
  // Too few digits to reach the point, so zeros fill the gap: 1500 has digits "15" and four
  // integer places, giving "1500.0". The ".0" keeps a whole number recognizable as a float.
  if (digits.size() <= integer_digits) {
    out += digits;
    out.append(integer_digits - digits.size(), '0');
    out += ".0";
  } else {
    // The point falls inside the digits: "1235" with three integer places gives "123.5".
    out += digits.substr(0, integer_digits);
    out += '.';
    out += digits.substr(integer_digits);
  }
  return out;
}

std::string finding_repr(const Finding& f) {
  auto range = [](const TextRange& r) { return "(" + std::to_string(r.start) + ", " + std::to_string(r.end) + ")"; };
  std::string out = "Finding(entity_type=" + quote_debug(f.entity_type);
  // A fixed placeholder stands here, so the matched text itself does not reach the output; the
  // ranges still show where it was found.
  out += ", matched_text=<redacted>";
  out += ", byte_range=" + range(f.byte_range);
  out += ", codepoint_range=" + range(f.codepoint_range);
  out += ", confidence=";
  // Some(...) and None keep an absent value distinct from a present one, such as a confidence of
  // 0.0.
  out += f.confidence ? "Some(" + format_f32(*f.confidence) + ")" : std::string("None");
  out += ", detector_name=" + quote_debug(f.detector_name);
  out += ", detector_version=";
  out += f.detector_version ? "Some(" + quote_debug(*f.detector_version) + ")" : std::string("None");
  out += ")";
  return out;
}

}  // namespace quilbay
