// The text scan under a configuration drawn from the input (entity selection, locale, format, the
// UUID switch). Beyond "every finding describes the text", the scan is held to three other ways
// of computing the same answer: running every eligible detector without the prerequisite shortcut,
// scanning for everything and filtering afterwards, and (for the rewrite) the validating path
// against the one that trusts scanner output.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_support.h"
#include "quilbay/findings/label.h"
#include "quilbay/scan/registry.h"
#include "quilbay/scan/scan.h"
#include "quilbay/transform/engine.h"
#include "quilbay/transform/transformation_config.h"

namespace {

using namespace quilbay;
using quilbay::fuzz::check_finding;

// Supported locales in several spellings, and some that are not.
constexpr std::string_view LOCALES[] = {"de", "de-DE", "de_DE", "en-US", "fr", " DE ", "dE-de", "\u3000de",
                                        "en", "",      " ",     "de-AT", "xx"};

bool eligible(const DetectorRegistration& row, const ScanConfig& config) {
  if (row.activation == ActivationKind::locale &&
      (!config.locale || locale_activation(*config.locale) != LocaleActivation::activating))
    return false;
  if (row.activation == ActivationKind::scan_config && !config.detect_uuid) return false;
  if (!config.entities) return true;
  for (Label label : row.labels)
    if (config.entities->contains(std::string(entity_type_name(label)))) return true;
  return false;
}

std::vector<Finding> scan_or_die(std::string_view text, const ScanConfig& config) {
  try {
    return scan_with_config(text, config);
  } catch (const InvariantViolation& violation) {
    FUZZ_CHECK(false, violation.what());
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto flags = in.ConsumeIntegral<std::uint8_t>();
  const auto selection = in.ConsumeIntegral<std::uint32_t>();
  const auto locale_pick = in.ConsumeIntegral<std::uint8_t>();
  const std::string text = quilbay::fuzz::valid_utf8(in.ConsumeRemainingBytesAsString());

  ScanConfig config;
  if (flags & 1) {
    std::vector<std::string> names;
    for (std::size_t k = 0; k < LABEL_COUNT; ++k)
      if (selection & (1u << k)) names.emplace_back(entity_type_name(static_cast<Label>(k)));
    auto selected = config.with_entities(names);
    FUZZ_CHECK(selected.has_value() == !names.empty(), "any non-empty set of catalog names is a selection");
    if (selected) config = *selected;
  }
  if (flags & 2) {
    const std::string locale(LOCALES[locale_pick % std::size(LOCALES)]);
    auto with_locale = config.with_locale(locale);
    FUZZ_CHECK(with_locale.has_value() == (locale_activation(locale) != LocaleActivation::unsupported),
               "a locale is accepted iff the table knows it");
    if (with_locale) config = *with_locale;
  }
  config.detect_uuid = (flags & 4) != 0;
  config.format = static_cast<ScanFormat>((flags >> 3) % 3);

  const std::vector<Finding> findings = scan_or_die(text, config);

  TextIndex index(text);
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    check_finding(text, f);
    FUZZ_CHECK(!validate_finding_with_index(text, f, index), "scanner findings pass finding validation");
    const auto label = label_from_name(f.entity_type);
    FUZZ_CHECK(label.has_value(), "entity types come from the catalog");
    FUZZ_CHECK(f.detector_name == detector_name(*label) && f.detector_version == DETECTOR_VERSION && !f.confidence,
               "detector name and version follow the label, and there is no confidence");
    FUZZ_CHECK(!config.entities || config.entities->contains(f.entity_type), "only selected entity types");
    if (i > 0) {
      const Finding& p = findings[i - 1];
      const auto key = [](const Finding& x) {
        return std::tuple(x.byte_range.start, ~x.byte_range.end, *label_from_name(x.entity_type));
      };
      FUZZ_CHECK(key(p) < key(f), "sorted by start, end descending, label; no duplicates");
    }
  }

  // The prerequisite shortcut may skip a detector only where it could not have found anything.
  Candidates direct;
  detectors::AnchorSites sites(text, false);
  for (const DetectorRegistration& row : registry())
    if (eligible(row, config)) row.detect(text, config, sites, direct);
  FUZZ_CHECK(finalize(text, direct) == findings, "the prerequisite shortcut changes no result");

  // Detectors do not interact: a selection is the unrestricted scan, filtered.
  if (config.entities) {
    ScanConfig everything = config;
    everything.entities.reset();
    std::vector<Finding> filtered;
    for (Finding& f : scan_or_die(text, everything))
      if (config.entities->contains(f.entity_type)) filtered.push_back(std::move(f));
    FUZZ_CHECK(filtered == findings, "an entity selection filters the unrestricted scan");
  }

  // Scanner output passes validation by construction, so trusting it must change nothing.
  TransformationConfig transform_config;
  switch (flags >> 6) {
    case 1: transform_config.default_strategy.config = TransformationStrategy::Remove{}; break;
    case 2: transform_config.default_strategy.config = MaskConfig{U'\u2022', MaskReveal{RevealDirection::Last, 2}}; break;
    default: break;
  }
  const auto validated = transform(text, findings, transform_config);
  const auto trusted = transform_scanned(text, findings, transform_config);
  FUZZ_CHECK(validated.has_value() && trusted.has_value(), "provider-free strategies cannot fail on scanner output");
  FUZZ_CHECK(*validated == *trusted, "transform_scanned equals transform");
  return 0;
}
