// PEM private key blocks: a begin line, a Base64 body and the matching end line. Certificates,
// public keys and blocks with legacy encryption headers are not reported.
#include <array>
#include <optional>

#include "detectors/byte_search.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace private_key {
namespace {

constexpr std::array<std::string_view, 6> LABELS = {
    "PRIVATE KEY",         "EC PRIVATE KEY",         "RSA PRIVATE KEY",
    "DSA PRIVATE KEY",     "OPENSSH PRIVATE KEY",    "ENCRYPTED PRIVATE KEY",
};

constexpr std::string_view DASHES = "-----";
constexpr std::string_view BEGIN = "-----BEGIN ";
constexpr std::string_view END = "-----END ";

// The label between `opener` and the closing dashes, if `line` has exactly that shape.
[[nodiscard]] std::optional<std::string_view> framed_label(std::string_view line, std::string_view opener) noexcept {
  if (line.size() < opener.size() + DASHES.size() || !line.starts_with(opener) || !line.ends_with(DASHES))
    return std::nullopt;
  return line.substr(opener.size(), line.size() - opener.size() - DASHES.size());
}

[[nodiscard]] std::optional<std::string_view> begin_label(std::string_view line) noexcept {
  const auto label = framed_label(line, BEGIN);
  if (!label) return std::nullopt;
  for (std::string_view known : LABELS)
    if (*label == known) return known;
  return std::nullopt;
}

[[nodiscard]] constexpr bool is_body_char(char c) noexcept { return internal::is_alnum(c) || c == '+' || c == '/'; }

struct Block {
  std::string_view label;
  std::size_t start = 0;
  std::size_t body = 0;     // body characters, padding included
  std::size_t padding = 0;  // "=" seen so far
};

// Adds one body line to `block`; false when the line cannot belong to a Base64 body. Padding may
// only close the body: once a "=" is seen, nothing but at most one more "=" may follow, on this or
// a later line.
[[nodiscard]] bool take_body_line(Block& block, std::string_view line) noexcept {
  for (char c : line) {
    if (c == '=') {
      if (block.padding >= 2) return false;
      ++block.padding;
    } else if (block.padding > 0 || !is_body_char(c)) {
      return false;
    }
  }
  block.body += line.size();
  return true;
}

// The start of the first line at or after `from` that begins like a begin line, or npos.
[[nodiscard]] std::size_t next_begin_line(std::string_view text, AnchorSites& sites, std::size_t from) {
  for (std::size_t at = sites.next(Anchor::pem_begin, from); at != std::string_view::npos;
       at = sites.next(Anchor::pem_begin, at + 1))
    if ((at == 0 || text[at - 1] == '\n') && text.substr(at).starts_with(BEGIN)) return at;
  return std::string_view::npos;
}

}  // namespace

void detect(std::string_view text, Candidates& out) {
  AnchorSites sites(text, false);
  detect(text, sites, out);
}

void detect(std::string_view text, AnchorSites& sites, Candidates& out) {
  std::optional<Block> block;
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    // With no block open, lines up to the next begin line change nothing.
    if (!block && (line_start = next_begin_line(text, sites, line_start)) == std::string_view::npos) return;
    const std::size_t newline = text.find('\n', line_start);
    const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    std::size_t content_end = newline == std::string_view::npos ? text.size() : newline;
    // Only a carriage return that precedes the line feed belongs to the line break.
    if (newline != std::string_view::npos && content_end > line_start && text[content_end - 1] == '\r')
      --content_end;
    const std::string_view line = text.substr(line_start, content_end - line_start);

    if (auto label = begin_label(line)) {
      block = Block{*label, line_start};
    } else if (block) {
      if (line.empty()) {
        block.reset();
      } else if (auto end_label = framed_label(line, END)) {
        if (*end_label == block->label && block->body != 0 && block->body % 4 == 0)
          out.push_back({block->start, content_end, Label::PRIVATE_KEY});
        block.reset();
      } else if (!take_body_line(*block, line)) {
        block.reset();
      }
    }
    line_start = next;
  }
}

}  // namespace private_key
}  // namespace quilbay::detectors
