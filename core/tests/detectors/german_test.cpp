// German detectors: the sample table (shapes, keywords, separators, case, boundaries) and the
// entity selection of detect_selected. Locale gating belongs to the registry and is tested there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors {
namespace {

using Hit = std::pair<Label, std::string>;
using ::testing::UnorderedElementsAreArray;

std::vector<Hit> hits(std::string_view text, const Candidates& candidates) {
  std::vector<Hit> out;
  for (const auto& c : candidates) out.emplace_back(c.label, std::string(text.substr(c.start, c.end - c.start)));
  return out;
}

std::vector<Hit> detect_all(std::string_view text) {
  Candidates out;
  german::detect(text, out);
  return hits(text, out);
}

struct Sample {
  std::string_view text;
  std::vector<Hit> expected;
};

// U+00A0 and U+202F in UTF-8, and two look-alikes RE2's Unicode case folding would let through.
#define NBSP "\xC2\xA0"
#define NNBSP "\xE2\x80\xAF"
#define LONG_S "\xC5\xBF"
#define KELVIN "\xE2\x84\xAA"

const Sample SAMPLES[] = {
    // Values without a keyword: the prefix is part of the finding.
    {"DE89 3704 0044 0532 0130 00", {{Label::DE_IBAN, "DE89 3704 0044 0532 0130 00"}}},
    {"iban de89370400440532013000.", {{Label::DE_IBAN, "de89370400440532013000"}}},
    {"DE89" NBSP "3704" NNBSP "0044\t0532 0130 00", {{Label::DE_IBAN, "DE89" NBSP "3704" NNBSP "0044\t0532 0130 00"}}},
    {"DE123456789", {{Label::DE_VAT_ID, "DE123456789"}}},
    {"DE-123456789", {{Label::DE_VAT_ID, "DE-123456789"}}},
    {"(de" NNBSP "123456789)", {{Label::DE_VAT_ID, "de" NNBSP "123456789"}}},
    {"PLZ 10115", {{Label::DE_POSTAL_CODE, "PLZ 10115"}}},
    {"plz:10115", {{Label::DE_POSTAL_CODE, "plz:10115"}}},
    {"PLZ10115", {{Label::DE_POSTAL_CODE, "PLZ10115"}}},
    {"D-10115 Berlin", {{Label::DE_POSTAL_CODE, "D-10115"}}},
    {"DE" NBSP "10115", {{Label::DE_POSTAL_CODE, "DE" NBSP "10115"}}},

    // Keyword rows: any ASCII case, any run of separators around one of ":", "#", "-"; the
    // keyword is never part of the finding.
    {"Steuer-ID: 12 345 678 901", {{Label::DE_TAX_ID, "12 345 678 901"}}},
    {"IdNr. 12345678901", {{Label::DE_TAX_ID, "12345678901"}}},
    {"TAX" NBSP "id" NNBSP "-" NBSP "12345678901", {{Label::DE_TAX_ID, "12345678901"}}},
    {"steueridentifikationsnummer#12345678901", {{Label::DE_TAX_ID, "12345678901"}}},
    {"SVNR 12 150785 M 123", {{Label::DE_SOCIAL_SECURITY_NUMBER, "12 150785 M 123"}}},
    {"rentenversicherungsnummer:\t12150785m123", {{Label::DE_SOCIAL_SECURITY_NUMBER, "12150785m123"}}},
    {"Reisepassnummer: C12345678", {{Label::DE_PASSPORT_NUMBER, "C12345678"}}},
    {"Passport No. c12345678", {{Label::DE_PASSPORT_NUMBER, "c12345678"}}},
    {"passport  number C12345678", {{Label::DE_PASSPORT_NUMBER, "C12345678"}}},
    {"eAT: AT1234567", {{Label::DE_RESIDENCE_PERMIT_NUMBER, "AT1234567"}}},
    {"Residence" NBSP "Permit at1234567", {{Label::DE_RESIDENCE_PERMIT_NUMBER, "at1234567"}}},

    // Several identifiers in one text.
    {"PLZ 10115, USt DE123456789", {{Label::DE_POSTAL_CODE, "PLZ 10115"}, {Label::DE_VAT_ID, "DE123456789"}}},

    // Shape and spacing.
    {"DE89  3704 0044 0532 0130 00", {}},  // two separators between groups
    {"DE8937040044053201300012", {}},      // too long for an IBAN, and no VAT id ends there
    {"Tax  ID 12345678901", {}},           // one separator inside a keyword at most
    {"IdNr::12345678901", {}},             // one connector character at most
    {"PLZ 1011", {}},
    {"eAT: AT12345678", {}},

    // Boundaries: letters or digits may touch neither the match nor the value.
    {"XDE89370400440532013000", {}},
    {"DE1234567890", {}},
    {"SteuerID12345678901", {}},  // digits touch the keyword
    {"xSVNR 12 150785 M 123", {}},
    {"Reisepassnummer: C12345678X", {}},

    // No keyword, no finding.
    {"12345678901", {}},
    {"10115", {}},
    {"C12345678", {}},

    // Only ASCII letters fold: U+017F is not "s", U+212A is neither "k" nor a value letter.
    {"Rei" LONG_S "epassnummer: C12345678", {}},
    {"Steueridentifi" KELVIN "ationsnummer 12345678901", {}},
    {"SVNR 12 150785 " KELVIN " 123", {}},
};

TEST(German, Samples) {
  for (const auto& sample : SAMPLES)
    EXPECT_THAT(detect_all(sample.text), UnorderedElementsAreArray(sample.expected)) << sample.text;
}

TEST(German, SelectionRunsOnlySelectedRows) {
  const std::string_view text = "PLZ 10115, USt DE123456789, eAT AT1234567";
  const auto selected = [&](std::vector<std::string> names) {
    ScanConfig config;
    config.entities.emplace(names.begin(), names.end());
    Candidates out;
    german::detect_selected(text, config, out);
    return hits(text, out);
  };
  EXPECT_THAT(selected({"DE_VAT_ID", "EMAIL"}), UnorderedElementsAreArray({Hit{Label::DE_VAT_ID, "DE123456789"}}));
  EXPECT_THAT(selected({"EMAIL"}), ::testing::IsEmpty());

  Candidates all;
  german::detect_selected(text, ScanConfig{}, all);
  EXPECT_EQ(hits(text, all).size(), 3u);
}

}  // namespace
}  // namespace quilbay::detectors
