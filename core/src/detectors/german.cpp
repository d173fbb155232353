// German identifiers: IBAN, VAT id, tax id, pension insurance number, postcode, passport and
// residence permit numbers. Whether they run at all (a German locale) is the registry's decision;
// which of the seven rows run for an entity selection is decided here.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <re2/re2.h>

#include "detectors/text_rules.h"
#include "quilbay/detectors/detectors.h"
#include "quilbay/findings/label.h"

namespace quilbay::detectors::german {
namespace {

// One row as stored: an optional keyword and the value shape. "H" marks a place where a
// separator may stand; every other letter outside a bracket class matches in either ASCII case.
struct Row {
  Label label;
  std::string_view keyword;  // empty: the value stands on its own
  std::string_view value;
};

constexpr Row ROWS[] = {
    {Label::DE_IBAN, "", R"(DE[0-9]{2}(?:H?[0-9]{4}){4}H?[0-9]{2})"},
    {Label::DE_VAT_ID, "", R"(DE(?:H|-)?[0-9]{9})"},
    {Label::DE_TAX_ID,
     R"((?:Steuer(?:H|-)?ID|Steueridentifikationsnummer|Identifikationsnummer|IdNr\.?|Tax(?:H|-)?ID))",
     R"([0-9]{2}H?[0-9]{3}H?[0-9]{3}H?[0-9]{3})"},
    {Label::DE_SOCIAL_SECURITY_NUMBER, R"((?:Rentenversicherungsnummer|Sozialversicherungsnummer|RVNR|SVNR))",
     R"([0-9]{2}H?[0-9]{6}H?[A-Za-z]H?[0-9]{3})"},
    {Label::DE_POSTAL_CODE, "", R"((?:PLZ(?:H|:|-)?|DE(?:H|-)|D(?:H|-))[0-9]{5})"},
    {Label::DE_PASSPORT_NUMBER, R"((?:Passnummer|Reisepass(?:nummer)?|Passport(?:H+No\.?|H+Number)?))",
     R"([A-Za-z][0-9]{8})"},
    {Label::DE_RESIDENCE_PERMIT_NUMBER, R"((?:Aufenthaltstitel|Aufenthaltserlaubnis|ResidenceH+Permit|eAT))",
     R"(AT[0-9]{7})"},
};

// Rewrites a stored piece into RE2 syntax. RE2's (?i) folds by Unicode rules, so U+017F would
// match "s" and U+212A "k"; the identifiers are ASCII, so each letter becomes its own two-case
// class instead. Escapes and bracket classes are copied as written: [A-Za-z] already means
// exactly the ASCII letters.
std::string expand(std::string_view piece) {
  std::string out;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c == '\\') {
      out.append(piece.substr(i, 2));
      ++i;
    } else if (c == '[') {
      const std::size_t close = piece.find(']', i + 1);
      out.append(piece.substr(i, close - i + 1));
      i = close;
    } else if (c == 'H') {
      out.append(internal::SEPARATOR_CLASS);
    } else if (internal::is_alpha(c)) {
      const char lower = internal::ascii_lower(c);
      out += '[';
      out += static_cast<char>(lower - 'a' + 'A');
      out += lower;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

std::string assemble(const Row& row) {
  std::string pattern;
  if (!row.keyword.empty()) {
    const std::string separators = std::string(internal::SEPARATOR_CLASS) + "*";
    pattern = expand(row.keyword) + separators + "[:#-]?" + separators;
  }
  return pattern + "(?P<value>" + expand(row.value) + ")";
}

struct Detector {
  explicit Detector(const Row& row) : label(row.label), pattern(assemble(row)) {}
  Label label;
  RE2 pattern;
};

template <std::size_t... I>
std::array<Detector, sizeof...(I)> build(std::index_sequence<I...>) {
  return {Detector(ROWS[I])...};
}

// In table order; RE2 objects are neither copied nor moved, so the array is built in place.
const std::array<Detector, std::size(ROWS)>& detectors() {
  static const auto DETECTORS = build(std::make_index_sequence<std::size(ROWS)>{});
  return DETECTORS;
}

void run(const Detector& detector, std::string_view text, Candidates& out) {
  internal::for_each_match<2>(detector.pattern, text, [&](const auto& groups) {
    const std::size_t ms = internal::offset_in(text, groups[0]);
    const std::size_t me = ms + groups[0].size();
    const std::size_t vs = internal::offset_in(text, groups[1]);
    const std::size_t ve = vs + groups[1].size();
    if (internal::start_boundary(text, ms) && internal::end_boundary(text, me) &&
        internal::start_boundary(text, vs) && internal::end_boundary(text, ve))
      out.push_back({vs, ve, detector.label});
  });
}

}  // namespace

void detect(std::string_view text, Candidates& out) { detect_selected(text, ScanConfig{}, out); }

void detect_selected(std::string_view text, const ScanConfig& config, Candidates& out) {
  for (const Detector& detector : detectors()) {
    if (config.entities && !config.entities->contains(entity_type_name(detector.label))) continue;
    run(detector, text, out);
  }
}

}  // namespace quilbay::detectors::german
