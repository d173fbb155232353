// PGP private key blocks in ASCII armor: a BEGIN line, optional "Name: value" header lines, a
// blank line, Base64 lines, an optional "=" checksum line and the END line of the same kind. The
// catalog's PEM rule stops at the header lines and the blank line, which armor requires.
#include <string_view>

#include "detectors/byte_search.h"
#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::pgp_key {
namespace {

constexpr std::string_view BEGIN = "-----BEGIN PGP PRIVATE KEY BLOCK-----";
constexpr std::string_view END = "-----END PGP PRIVATE KEY BLOCK-----";

[[nodiscard]] constexpr bool base64_byte(char c) noexcept {
  return internal::is_alnum(c) || c == '+' || c == '/' || c == '=';
}

// The line starting at `pos` without its line break ("\n" or "\r\n"), and where the next begins.
struct Line {
  std::string_view content;
  std::size_t next;
};

Line line_at(std::string_view text, std::size_t pos) {
  std::size_t newline = text.find('\n', pos);
  const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
  if (newline == std::string_view::npos) newline = text.size();
  std::size_t end = newline;
  if (end > pos && text[end - 1] == '\r') --end;
  return {text.substr(pos, end - pos), next};
}

// Where the block that begins at `begin` (on its BEGIN line) ends, or npos if it is not one.
std::size_t block_end(std::string_view text, std::size_t begin) {
  Line line = line_at(text, begin);
  if (line.content != BEGIN) return std::string_view::npos;
  bool in_body = false;  // past the blank line
  std::size_t body = 0;  // Base64 bytes seen
  for (std::size_t pos = line.next; pos < text.size(); pos = line.next) {
    line = line_at(text, pos);
    const std::string_view content = line.content;
    if (content == END) return body >= 16 ? pos + content.size() : std::string_view::npos;
    if (!in_body) {
      if (content.empty()) {
        in_body = true;
        continue;
      }
      // Armor headers: "Version: ...", "Comment: ...".
      const std::size_t colon = content.find(": ");
      if (colon == std::string_view::npos || colon == 0) return std::string_view::npos;
      continue;
    }
    if (content.empty()) return std::string_view::npos;
    for (char c : content)
      if (!base64_byte(c)) return std::string_view::npos;
    body += content.size();
  }
  return std::string_view::npos;
}

}  // namespace

void detect(std::string_view text, Candidates& out) {
  AnchorSites sites(text, false);
  detect(text, sites, out);
}

void detect(std::string_view text, AnchorSites& sites, Candidates& out) {
  for (std::size_t at = sites.next(Anchor::pem_begin, 0); at != std::string_view::npos;
       at = sites.next(Anchor::pem_begin, at + 1)) {
    if (!text.substr(at).starts_with(BEGIN)) continue;
    // The BEGIN line opens its line; indentation is allowed.
    std::size_t line_start = at;
    while (line_start > 0 && (text[line_start - 1] == ' ' || text[line_start - 1] == '\t')) --line_start;
    if (line_start > 0 && text[line_start - 1] != '\n') continue;
    const std::size_t end = block_end(text, at);
    if (end == std::string_view::npos) continue;
    out.push_back({at, end, Label::PRIVATE_KEY, Rule::pgp_private_key});
    at = end - 1;
  }
}

}  // namespace quilbay::detectors::pgp_key
