// The check-digit functions of the extended profile against published examples (the ISO 13616
// and national IBAN examples, the tax office's and VAT register's sample numbers, the pension
// insurer's worked example, the ICAO 9303 specimen and the German specimen passport), each next
// to the single-character changes the check digit exists to catch.
#include "detectors/checksums.h"

#include <gtest/gtest.h>

#include <string_view>

#include "detectors/number_checks.h"

namespace quilbay::detectors::checksums {
namespace {

struct Case {
  std::string_view input;
  bool valid;
};

TEST(Checksums, Iban) {
  const Case cases[] = {
      {"DE89370400440532013000", true},
      {"de89370400440532013000", true},  // letters of either case
      {"GB82WEST12345698765432", true},
      {"FR1420041010050500013M02606", true},  // a letter inside the account part
      {"NL91ABNA0417164300", true},
      {"NO9386011117947", true},  // the shortest country
      // Near misses.
      {"DE89370400440532013001", false},   // last digit changed
      {"DE98370400440532013000", false},   // check digits swapped
      {"DE8937040044053201300", false},    // one digit short for DE
      {"GB82WEST1234569876543", false},    // one short for GB
      {"XX89370400440532013000", false},   // no such country
      {"DE89 3704 0044 0532 0130 00", false},  // separators are stripped by the caller
  };
  for (const auto& c : cases) EXPECT_EQ(iban_valid(c.input), c.valid) << c.input;
}

TEST(Checksums, Mod11_10CheckDigit) {
  EXPECT_EQ(mod11_10_check_digit("13669597"), 6);
  EXPECT_EQ(mod11_10_check_digit("8609574271"), 9);
  EXPECT_EQ(mod11_10_check_digit(""), std::nullopt);
  EXPECT_EQ(mod11_10_check_digit("12a4"), std::nullopt);
}

TEST(Checksums, GermanTaxId) {
  const Case cases[] = {
      {"86095742719", true},
      {"47036892816", true},
      {"65929970489", true},  // 9 three times, not in a row
      {"57549285017", true},
      {"25768131411", true},
      // Near misses.
      {"86095742718", false},  // check digit off by one
      {"12345678901", false},  // no digit repeated
      {"06095742719", false},  // leading zero
      {"11112345678", false},  // a digit four times
      {"8609574271", false},   // ten digits
  };
  for (const auto& c : cases) EXPECT_EQ(de_tax_id_valid(c.input), c.valid) << c.input;
}

TEST(Checksums, GermanVatId) {
  const Case cases[] = {
      {"136695976", true},
      {"811569869", true},
      {"129273398", true},
      {"136695977", false},
      {"123456789", false},
      {"13669597", false},
  };
  for (const auto& c : cases) EXPECT_EQ(de_vat_id_valid(c.input), c.valid) << c.input;
}

TEST(Checksums, GermanPensionInsuranceNumber) {
  const Case cases[] = {
      {"15070649C103", true},
      {"65170839J003", true},
      {"65170839j003", true},   // the letter in either case
      {"15070649C104", false},  // check digit
      {"15070649D103", false},  // the letter is part of the check
      {"15320649C103", false},  // day 32
      {"15071349C103", false},  // month 13
      {"1507064C9103", false},  // letter misplaced
  };
  for (const auto& c : cases) EXPECT_EQ(de_pension_number_valid(c.input), c.valid) << c.input;
}

TEST(Checksums, IcaoCheckDigit) {
  // The ICAO 9303 specimen: document number, date of birth, date of expiry.
  EXPECT_EQ(icao_check_digit("L898902C3"), 6);
  EXPECT_EQ(icao_check_digit("740812"), 2);
  EXPECT_EQ(icao_check_digit("120415"), 9);
  EXPECT_EQ(icao_check_digit("L898902C<"), 3);  // "<" counts 0
  EXPECT_EQ(icao_check_digit("l898902C3"), std::nullopt);
  EXPECT_EQ(icao_check_digit(""), std::nullopt);
}

TEST(Checksums, GermanPassportNumber) {
  const Case cases[] = {
      {"C01X00T478", true},   // the specimen passport
      {"C01X00T477", false},  // check digit
      {"C01X00T47", false},   // no check digit
      {"A01X00T478", false},  // A is not in the alphabet
      {"c01x00t478", false},  // lower case is not written
  };
  for (const auto& c : cases) EXPECT_EQ(de_passport_number_valid(c.input), c.valid) << c.input;
}

TEST(Checksums, LuhnIsSharedWithTheCatalogRule) {
  EXPECT_TRUE(internal::luhn_valid("79927398713"));  // the textbook example
  EXPECT_FALSE(internal::luhn_valid("79927398710"));
  EXPECT_TRUE(internal::luhn_valid("3530111333300000"));  // JCB test card
}

}  // namespace
}  // namespace quilbay::detectors::checksums
