// Where the literals that several rules start from stand in a text. The catalog's credential URI
// and private key detectors and the extended profile's URI, PGP and glued-JWT rules each used to
// walk the whole text for their literal; one walk now finds every literal of the scan, the first
// time a rule asks, and the rules read the positions from here.
#ifndef QUILBAY_DETECTORS_ANCHOR_SITES_H_
#define QUILBAY_DETECTORS_ANCHOR_SITES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quilbay::detectors {

enum class Anchor : std::uint8_t {
  uri_separator,  // "://"
  pem_begin,      // "-----BEGIN"
  jwt_header,     // "eyJ", how every JWT header's encoding begins
};

[[nodiscard]] constexpr std::string_view anchor_literal(Anchor anchor) noexcept {
  constexpr std::array<std::string_view, 3> LITERALS{"://", "-----BEGIN", "eyJ"};
  return LITERALS[static_cast<std::size_t>(anchor)];
}

class AnchorSites {
 public:
  // `jwt_headers`: whether "eyJ" is looked for too (only the extended profile asks for it).
  AnchorSites(std::string_view text, bool jwt_headers) noexcept : text_(text), jwt_headers_(jwt_headers) {}

  // The first position at or after `pos` where the anchor's literal stands, or npos; the same
  // answer as searching the text from `pos`.
  [[nodiscard]] std::size_t next(Anchor anchor, std::size_t pos);

 private:
  void find_all();

  std::string_view text_;
  bool jwt_headers_;
  bool found_ = false;
  std::array<std::vector<std::size_t>, 3> sites_;
};

}  // namespace quilbay::detectors

#endif  // QUILBAY_DETECTORS_ANCHOR_SITES_H_
