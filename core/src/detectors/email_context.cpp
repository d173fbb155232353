// E-mail addresses by text layout: the whole text for free text, only the places where a value can
// stand for environment files and SQL, so that names, "=", quotes and comment markers never join
// an address (they are all valid local-part characters). The address pattern is in contact.cpp.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "detectors/byte_search.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::email_context {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool horizontal_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; }
bool name_start(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) noexcept { return name_start(c) || (c >= '0' && c <= '9'); }
// A "#" starts a comment only at the start of a value or after white space: "a#b" is one value.
bool comment_lead(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Hands slices of the text to the e-mail detector. Only a slice with an "@" can hold an address:
// the text is searched for the next "@" once, not each of its many short slices.
class Slices {
 public:
  Slices(std::string_view text, Candidates& out) noexcept : text_(text), out_(out), next_at_(next_at(0)) {}
  void operator()(std::size_t start, std::size_t end) {
    if (start >= end) return;
    if (start < searched_from_ || next_at_ < start) {
      searched_from_ = start;
      next_at_ = next_at(start);
    }
    if (next_at_ < end) detect_slice(text_, start, end, out_);
  }

 private:
  [[nodiscard]] std::size_t next_at(std::size_t from) const noexcept { return std::min(text_.find('@', from), text_.size()); }

  std::string_view text_;
  Candidates& out_;
  std::size_t searched_from_ = 0;
  std::size_t next_at_;  // the first "@" at or after searched_from_, or the text's size
};

std::size_t line_end(std::string_view text, std::size_t from) noexcept {
  const std::size_t lf = text.find('\n', from);
  return lf == npos ? text.size() : lf;
}

std::size_t skip_horizontal_space(std::string_view text, std::size_t p, std::size_t end) noexcept {
  while (p < end && horizontal_space(text[p])) ++p;
  return p;
}

void comment_split(std::string_view text, std::size_t a, std::size_t b, Slices& slice) {
  if (a >= b) return;
  if (text[a] == '#') return slice(a + 1, b);
  const std::string_view piece = text.substr(0, b);
  for (std::size_t q = piece.find('#', a + 1); q != npos; q = piece.find('#', q + 1)) {
    if (comment_lead(text[q - 1])) {
      slice(a, q);
      return slice(q + 1, b);
    }
  }
  slice(a, b);
}

// Position of the "=" of an assignment "NAME =" at `p`, or npos.
std::size_t assignment(std::string_view text, std::size_t p, std::size_t end) noexcept {
  if (p >= end || !name_start(text[p])) return npos;
  ++p;
  while (p < end && name_char(text[p])) ++p;
  p = skip_horizontal_space(text, p, end);
  return p < end && text[p] == '=' ? p : npos;
}

// Position of the quote closing the one at `open`, or npos. Only double quotes have escapes.
std::size_t closing_quote(std::string_view text, std::size_t open) noexcept {
  const char quote = text[open];
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (quote == '"' && text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      return i;
    }
  }
  return npos;
}

void detect_env(std::string_view text, Candidates& out) {
  Slices slice(text, out);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = line_end(text, pos);
    std::size_t p = skip_horizontal_space(text, pos, end);
    if (end - p > 6 && text.substr(p, 6) == "export" && (text[p + 6] == ' ' || text[p + 6] == '\t'))
      p = skip_horizontal_space(text, p + 7, end);
    const std::size_t eq = assignment(text, p, end);
    if (eq == npos) {
      comment_split(text, p, end, slice);
    } else {
      const std::size_t value = skip_horizontal_space(text, eq + 1, end);
      if (value < end && (text[value] == '"' || text[value] == '\'')) {
        const std::size_t close = closing_quote(text, value);
        if (close == npos) return slice(value + 1, text.size());
        slice(value + 1, close);
        // The value may have spanned lines; what follows it is the rest of the line it closed on.
        end = line_end(text, close + 1);
        comment_split(text, close + 1, end, slice);
      } else {
        comment_split(text, value, end, slice);
      }
    }
    pos = end + 1;
  }
}

// Position of the quote closing the SQL literal opened at `open` (a doubled quote is content), or
// npos.
std::size_t closing_sql_quote(std::string_view text, std::size_t open) noexcept {
  const char quote = text[open];
  for (std::size_t i = text.find(quote, open + 1); i != npos; i = text.find(quote, i + 2)) {
    if (i + 1 < text.size() && text[i + 1] == quote) continue;
    return i;
  }
  return npos;
}

bool at(std::string_view text, std::size_t i, std::string_view marker) noexcept {
  return text.substr(i, marker.size()) == marker;
}

// Scans the pieces of the block comment opened at `open` between its markers (nested comments
// are counted) and returns the position just after it, or the end of the text.
std::size_t block_comment(std::string_view text, std::size_t open, Slices& slice) {
  int depth = 1;
  std::size_t piece = open + 2;
  std::size_t i = piece;
  while (i + 1 < text.size()) {
    // Only a "/" or a "*" can begin either marker.
    i = internal::find_byte<internal::ByteIn<'/', '*'>>(text, i);
    if (i + 1 >= text.size()) break;
    const bool opens = at(text, i, "/*");
    if (!opens && !at(text, i, "*/")) {
      ++i;
      continue;
    }
    slice(piece, i);
    depth += opens ? 1 : -1;
    i += 2;
    piece = i;
    if (depth == 0) return i;
  }
  slice(piece, text.size());
  return text.size();
}

void detect_sql(std::string_view text, Candidates& out) {
  Slices slice(text, out);
  std::size_t segment = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Only a quote, a "-" or a "/" can open a literal or a comment.
    i = internal::find_byte<internal::ByteIn<'"', '\'', '-', '/'>>(text, i);
    if (i >= text.size()) break;
    const char c = text[i];
    if (c == '"' || c == '\'') {
      slice(segment, i);
      const std::size_t close = closing_sql_quote(text, i);
      slice(i + 1, close == npos ? text.size() : close);
      segment = i = close == npos ? text.size() : close + 1;
    } else if (at(text, i, "--")) {
      slice(segment, i);
      const std::size_t end = line_end(text, i + 2);
      slice(i + 2, end);
      segment = i = end;
    } else if (at(text, i, "/*")) {
      slice(segment, i);
      segment = i = block_comment(text, i, slice);
    } else {
      ++i;
    }
  }
  slice(segment, text.size());
}

}  // namespace

void detect(std::string_view text, ScanFormat format, Candidates& out) {
  switch (format) {
    case ScanFormat::text:
      return detect_email(text, out);
    case ScanFormat::env:
      return detect_env(text, out);
    case ScanFormat::sql:
      return detect_sql(text, out);
  }
}

void detect_slice(std::string_view text, std::size_t start, std::size_t end, Candidates& out) {
  if (start >= end) return;
  const std::size_t first = out.size();
  detect_email(text.substr(start, end - start), out);
  for (std::size_t k = first; k < out.size(); ++k) {
    out[k].start += start;
    out[k].end += start;
  }
}

}  // namespace quilbay::detectors::email_context
