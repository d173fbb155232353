// Canonical UUIDs (8-4-4-4-12 hex digits, versions 1-8, RFC variant). Runs only when the scan
// configuration asks for it; that gate is the registry's.
#include <cstddef>
#include <string_view>

#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::uuid {
namespace {

constexpr std::size_t LENGTH = 36;

// A UUID glued to an identifier ("-", "_" or alphanumerics) is part of a longer name.
bool joins(char c) noexcept { return internal::is_alnum(c) || c == '-' || c == '_'; }

bool canonical(std::string_view u) noexcept {
  if (u[14] < '1' || u[14] > '8') return false;
  if (std::string_view("89abAB").find(u[19]) == std::string_view::npos) return false;
  for (std::size_t k = 0; k < LENGTH; ++k) {
    const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
    if (dash ? u[k] != '-' : !internal::is_hex(u[k])) return false;
  }
  return true;
}

}  // namespace

void detect(std::string_view text, Candidates& out) {
  if (text.size() < LENGTH) return;
  // Every UUID has a "-" eight bytes in, so only the starts eight bytes before a "-" are tried.
  const std::size_t last_start = text.size() - LENGTH;
  for (std::size_t dash = text.find('-', 8); dash != std::string_view::npos && dash - 8 <= last_start;
       dash = text.find('-', dash + 1)) {
    const std::size_t i = dash - 8;
    if (i > 0 && joins(text[i - 1])) continue;
    if (i + LENGTH < text.size() && joins(text[i + LENGTH])) continue;
    if (canonical(text.substr(i, LENGTH))) out.push_back({i, i + LENGTH, Label::UUID});
  }
}

}  // namespace quilbay::detectors::uuid
