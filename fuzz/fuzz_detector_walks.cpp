// The detectors whose walks skip ahead instead of searching from every position, each held to
// the plain walk it stands for (the same references the pattern-walk tests use, here over
// arbitrary text), and the credential detectors' own walks: JWT pieces, API-key runs, PEM lines,
// credential URIs and bearer forms. Every candidate must also be a well-formed candidate, and a
// credential cut out of its text must still be found, whole, on its own.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "detectors/contact_patterns.h"
#include "detectors/keyword_value.h"
#include "detectors/number_checks.h"
#include "detectors/text_rules.h"
#include "fuzz_support.h"
#include "internal/unicode.h"
#include "quilbay/detectors/detectors.h"
#include "detectors/plain_walks.h"

namespace quilbay::detectors {
namespace {

using quilbay::fuzz::is_boundary;

void check_candidates(std::string_view text, const Candidates& out, Label label, const char* what) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Candidate& c = out[i];
    FUZZ_CHECK(c.label == label, what);
    FUZZ_CHECK(c.start < c.end && c.end <= text.size(), what);
    FUZZ_CHECK(is_boundary(text, c.start) && is_boundary(text, c.end), what);
    FUZZ_CHECK(i == 0 || out[i - 1].end <= c.start, what);
  }
}

void phone_and_email(std::string_view text) {
  Candidates actual;
  detect_phone(text, actual);
  FUZZ_CHECK(actual == plain::phones(text), "the phone walk is the plain walk");
  actual.clear();
  detect_email(text, actual);
  FUZZ_CHECK(actual == plain::emails(text), "the e-mail walk is the plain walk");
}

void german_rows(std::string_view text) {
  Candidates actual;
  german::detect(text, actual);
  FUZZ_CHECK(actual == plain::german_rows(text), "the German walk is the plain walk");
}

void keyword_values(std::string_view text) {
  for (std::size_t k = 0; k < plain::KEYWORD_FAMILIES.size(); ++k) {
    Candidates actual;
    plain::KEYWORD_FAMILIES[k].detect(text, actual);
    FUZZ_CHECK(actual == plain::keyword_values(text, k), "the keyword-value walk is the plain walk");
  }
}

void api_keys(std::string_view text) {
  Candidates actual;
  api_key::detect(text, actual);
  FUZZ_CHECK(actual == plain::api_keys(text), "the API-key walk is the plain run walk");
  check_candidates(text, actual, Label::API_KEY, "API-key candidates are well formed");
}

void jwts(std::string_view text) {
  Candidates actual;
  jwt::detect(text, actual);
  FUZZ_CHECK(actual == plain::jwts(text), "the JWT walk is the plain piece walk");
  check_candidates(text, actual, Label::JWT, "JWT candidates are well formed");
  // Each segment decodes to an object or to nothing, whatever the bytes.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    if (auto object = jwt::object(text.substr(start, dot - start))) FUZZ_CHECK(object->is_object(), "segments decode to objects");
    start = dot + 1;
  }
}

// A private key block or a credential URI is self-contained: cut out, it is found again whole.
void found_alone(std::string_view text, void (*detect)(std::string_view, Candidates&), Label label, const char* what) {
  Candidates out;
  detect(text, out);
  check_candidates(text, out, label, what);
  for (const Candidate& c : out) {
    Candidates alone;
    detect(text.substr(c.start, c.end - c.start), alone);
    FUZZ_CHECK(alone.size() == 1 && alone[0].start == 0 && alone[0].end == c.end - c.start, what);
  }
}

// The bearer detector finds header names from their "z" and caches the next closing byte; the
// plain walk searches the pattern from where the last match ended.
void bearer_tokens(std::string_view text) {
  const Candidates expected = plain::bearer_tokens(text);
  Candidates actual;
  bearer_token::detect(text, actual);
  FUZZ_CHECK(actual == expected, "the bearer walk is the plain header walk");
  check_candidates(text, actual, Label::BEARER_TOKEN, "bearer candidates are well formed");

  // The whole text as one header value: the token is inside it, and survives re-framing.
  if (auto range = bearer_token::token_range(text)) {
    FUZZ_CHECK(range->first < range->second && range->second <= text.size(), "token range inside the value");
    const std::string token(text.substr(range->first, range->second - range->first));
    const auto again = bearer_token::token_range("Bearer " + token);
    FUZZ_CHECK(again && again->first == 7 && again->second == 7 + token.size(), "a token re-framed is the same token");
  }
}

}  // namespace
}  // namespace quilbay::detectors

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quilbay;
  using namespace quilbay::detectors;
  const std::string text = quilbay::fuzz::valid_utf8({reinterpret_cast<const char*>(data), size});
  phone_and_email(text);
  keyword_values(text);
  german_rows(text);
  api_keys(text);
  jwts(text);
  bearer_tokens(text);
  found_alone(text, &private_key::detect, Label::PRIVATE_KEY, "a private key block alone is found whole");
  found_alone(text, &credential_uri::detect, Label::CREDENTIAL_URI, "a credential URI alone is found whole");
  return 0;
}
