// The detector registry and the locale table: the one ordered list of what the scanner can run,
// and the scan locales it knows. Both are constant data; nothing registers itself.
#ifndef QUILBAY_SCAN_REGISTRY_H_
#define QUILBAY_SCAN_REGISTRY_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "quilbay/config/scan_config.h"
#include "quilbay/detectors/anchor_sites.h"
#include "quilbay/findings/label.h"
#include "quilbay/scan/candidate.h"

namespace quilbay {

// When a registration is eligible.
enum class ActivationKind : std::uint8_t {
  default_,     // always ("default" in the capability contract)
  locale,       // only under a scan locale that activates locale detectors
  scan_config,  // only when ScanConfig.detect_uuid is true ("config")
};

// What a text must hold before a detector can find anything in it: at least `digits` ASCII
// digits with `digit_run` of them in a row, or one of the ASCII bytes in `bytes`. Each row's
// prerequisite follows from what every candidate of its detector contains (a phone has at least
// seven ASCII digits, an NPI ten in a row, an e-mail an "@"), so a scan may skip a detector whose
// prerequisite the text lacks without changing any result.
struct Prerequisite {
  static constexpr std::uint8_t NO_DIGITS = 0xFF;  // digits alone never suffice
  std::uint8_t digits;
  std::string_view bytes;
  std::uint8_t digit_run = 0;
};

// Every registration is dispatched through this shape; most rows wrap a plain DetectFn.
// `sites` is shared by every detector of one scan.
using ScanDetectFn = void (*)(std::string_view text, const ScanConfig& config, detectors::AnchorSites& sites,
                              Candidates& out);

struct DetectorRegistration {
  std::span<const Label> labels;  // non-empty, in order
  ScanDetectFn detect;
  ActivationKind activation;
  Prerequisite needs;
};

// In the order the detectors run.
[[nodiscard]] std::span<const DetectorRegistration> registry() noexcept;

// The rules the extended scan profile runs after the registry's, in order. They report labels of
// the registry's rows under the same activation, so they add nothing to the capability contract
// or to text_entity_supported.
[[nodiscard]] std::span<const DetectorRegistration> extended_registry() noexcept;

enum class LocaleActivation : std::uint8_t {
  activating,   // supported, runs locale detectors
  supported,    // supported, default detectors only
  unsupported,  // not in the locale table
};

struct LocaleRow {
  std::string_view name;
  bool activates_locale_detectors;
};

// In table order: "de", "de-DE", "de_DE", "en-US", "fr".
[[nodiscard]] std::span<const LocaleRow> locale_table() noexcept;

// Trims Unicode white space, then compares ASCII case-insensitively with the table in order.
[[nodiscard]] LocaleActivation locale_activation(std::string_view locale) noexcept;

// True iff `name` is byte for byte the entity type name of a registered label.
[[nodiscard]] bool text_entity_supported(std::string_view name) noexcept;

}  // namespace quilbay

#endif  // QUILBAY_SCAN_REGISTRY_H_
