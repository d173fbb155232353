// What every fuzz target shares: the check that stops the run when an invariant breaks, turning
// arbitrary bytes into the valid UTF-8 the engine is given by its callers, and the checks of a
// finding against its text that are written here independently of the engine's own.
#ifndef QUILBAY_FUZZ_FUZZ_SUPPORT_H_
#define QUILBAY_FUZZ_FUZZ_SUPPORT_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quilbay/errors/privacy_error.h"
#include "quilbay/findings/finding.h"

// A broken invariant is a finding of the fuzzer like a crash: say which one, then abort so that
// libFuzzer keeps the input.
#define FUZZ_CHECK(condition, what)                                                                  \
  do {                                                                                               \
    if (!(condition)) {                                                                              \
      std::fprintf(stderr, "invariant failed: %s\n  %s\n  at %s:%d\n", (what), #condition, __FILE__, \
                   __LINE__);                                                                        \
      std::abort();                                                                                  \
    }                                                                                                \
  } while (false)

namespace quilbay::fuzz {

// Callers hand the engine valid UTF-8 only (the binding encodes Python strings, which cannot hold
// anything else once lone surrogates are refused), so ill-formed bytes become U+FFFD here. The
// decoder is strict: no overlong forms, no surrogates, nothing past U+10FFFF.
inline std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    char32_t min = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    if ((b0 & 0xE0) == 0xC0) length = 2, min = 0x80, cp = b0 & 0x1F;
    else if ((b0 & 0xF0) == 0xE0) length = 3, min = 0x800, cp = b0 & 0x0F;
    else if ((b0 & 0xF8) == 0xF0) length = 4, min = 0x10000, cp = b0 & 0x07;
    bool ok = length != 0 && i + length <= bytes.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

inline bool is_boundary(std::string_view text, std::uint64_t pos) {
  return pos == text.size() || (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80);
}

// Code points in text[from, to), counted one byte at a time (the engine counts with wider words).
inline std::uint64_t codepoints(std::string_view text, std::uint64_t from, std::uint64_t to) {
  std::uint64_t n = 0;
  for (std::uint64_t k = from; k < to; ++k) n += (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80;
  return n;
}

// A non-empty byte range inside `text` on character boundaries whose code-point range selects
// the same characters.
inline void check_ranges(std::string_view text, const TextRange& bytes, const TextRange& points, const char* what) {
  FUZZ_CHECK(bytes.start < bytes.end && bytes.end <= text.size(), what);
  FUZZ_CHECK(is_boundary(text, bytes.start) && is_boundary(text, bytes.end), what);
  FUZZ_CHECK(points.start == codepoints(text, 0, bytes.start), what);
  FUZZ_CHECK(points.end - points.start == codepoints(text, bytes.start, bytes.end), what);
}

// The same for a range that may be empty (a removed span's output range).
inline void check_ranges_maybe_empty(std::string_view text, const TextRange& bytes, const TextRange& points,
                                     const char* what) {
  FUZZ_CHECK(bytes.start <= bytes.end && bytes.end <= text.size(), what);
  FUZZ_CHECK(is_boundary(text, bytes.start) && is_boundary(text, bytes.end), what);
  FUZZ_CHECK(points.start == codepoints(text, 0, bytes.start), what);
  FUZZ_CHECK(points.end - points.start == codepoints(text, bytes.start, bytes.end), what);
}

// A finding that describes `text` exactly: its ranges as above and its text the selected bytes.
inline void check_finding(std::string_view text, const Finding& finding) {
  check_ranges(text, finding.byte_range, finding.codepoint_range, "finding ranges describe the text");
  FUZZ_CHECK(finding.matched_text == text.substr(finding.byte_range.start, finding.byte_range.end - finding.byte_range.start),
             "matched_text is the selected bytes");
}

// An error path is a JSON Pointer: empty, or "/"-separated tokens in which "~" is always followed
// by "0" or "1".
inline bool is_json_pointer(std::string_view path) {
  if (!path.empty() && path.front() != '/') return false;
  for (std::size_t k = 0; k < path.size(); ++k)
    if (path[k] == '~' && (k + 1 == path.size() || (path[k + 1] != '0' && path[k + 1] != '1'))) return false;
  return true;
}

// Every error of the engine has a fixed, non-empty message and, when it has a path, a pointer.
inline void check_error_shape(const PrivacyError& error) {
  FUZZ_CHECK(!error.message.empty(), "errors carry a message");
  FUZZ_CHECK(!error.path || is_json_pointer(*error.path), "error paths are JSON Pointers");
}

}  // namespace quilbay::fuzz

#endif  // QUILBAY_FUZZ_FUZZ_SUPPORT_H_
