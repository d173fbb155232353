// Check-digit functions of the identifiers the extended scan profile verifies: IBAN (ISO 13616
// mod 97), ISO 7064 MOD 11,10 (German tax id and VAT id), the German pension insurance number
// and the ICAO 9303 7-3-1 digit of passport numbers. Each takes the identifier already cut out of
// the text and stripped of separators; none looks at the surrounding bytes. Luhn, which the card
// rules share with the catalog's card detector, lives in number_checks.h.
#ifndef QUILBAY_DETECTORS_CHECKSUMS_H_
#define QUILBAY_DETECTORS_CHECKSUMS_H_

#include <optional>
#include <string_view>

namespace quilbay::detectors::checksums {

// Returns true iff `iban` (letters of either case and digits, no separators) has the length its
// country code registers and its check digits give remainder 1 mod 97. An unknown country fails.
[[nodiscard]] bool iban_valid(std::string_view iban) noexcept;

// Returns the ISO 7064 MOD 11,10 check digit of `digits` (ASCII digits), or nothing for an empty
// string or a non-digit.
[[nodiscard]] std::optional<int> mod11_10_check_digit(std::string_view digits) noexcept;

// Returns true iff `digits` is eleven ASCII digits forming a German tax identification number:
// no leading zero, one digit of the first ten occurring twice or three times (three times not in
// a row) and every other at most once, and the MOD 11,10 check digit last.
[[nodiscard]] bool de_tax_id_valid(std::string_view digits) noexcept;

// Returns true iff `digits` is nine ASCII digits whose last is the MOD 11,10 check digit of the
// first eight (the number of a German VAT id, without "DE").
[[nodiscard]] bool de_vat_id_valid(std::string_view digits) noexcept;

// Returns true iff `number` is a German pension insurance number without separators: two digits
// (area), a birth date DDMMYY (day 1..31, month 1..12), a letter of either case, two digits
// (serial) and the check digit: the letter counts as its alphabet position written with two
// digits, the twelve digits are weighted 2,1,2,5,7,1,2,1,2,1,2,1, and the sum of the products'
// digit sums mod 10 is the check digit.
[[nodiscard]] bool de_pension_number_valid(std::string_view number) noexcept;

// Returns the ICAO 9303 check digit of `field` (digits, A-Z counting 10..35, "<" counting 0,
// weights 7, 3, 1 repeating), or nothing for an empty field or another byte.
[[nodiscard]] std::optional<int> icao_check_digit(std::string_view field) noexcept;

// Returns true iff `number` is ten characters: nine of the German passport alphabet (digits and
// C F G H J K L M N P R T V W X Y Z, upper case) followed by their ICAO 9303 check digit.
[[nodiscard]] bool de_passport_number_valid(std::string_view number) noexcept;

}  // namespace quilbay::detectors::checksums

#endif  // QUILBAY_DETECTORS_CHECKSUMS_H_
