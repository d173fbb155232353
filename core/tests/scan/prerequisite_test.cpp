// Detector prerequisites: a short text skips the detectors whose prerequisite it lacks, which is
// only sound if no detector ever reports anything in a text without its prerequisite.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quilbay/scan/registry.h"
#include "quilbay/scan/scan.h"

namespace quilbay {
namespace {

bool meets(std::string_view text, const Prerequisite& needs) {
  std::size_t digits = 0, run = 0, longest = 0;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    digits += digit;
    run = digit ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  if (needs.digits != Prerequisite::NO_DIGITS && digits >= needs.digits && longest >= needs.digit_run) return true;
  return text.find_first_of(needs.bytes) != std::string_view::npos;
}

// One or more findings of every detector, near misses around each digit threshold, and bytes that
// only look like triggers (non-ASCII digits and letters, full-width punctuation).
const std::vector<std::string_view> PIECES = {
    "authorization: Bearer abc.def", "{\"Authorization\": \"Bearer tok==\"}", "AUTHORIZATION:bearer x",
    "ghp_abcdefghijklmnopqrstuvwxyz0123456789", "sk_live_abcdefghijklmnopqrstuvwx", "github_pat_",
    "postgres://user:secret@db.example.com:5432/app", "(postgresql://u:p@h/d)",
    "eyJhbGciOiJIUzI1NiJ9.eyJhIjoxfQ.c2ln", "eyJhbGciOiJub25lIn0.eyJhIjoxfQ.",
    "routing number: 021000021", "ABA 021000021", "NPI: 1234567893", "npi#1234567893", "ABA 0210 00021",
    "ada@example.com", "x@y.io", "(415) 555-0132", "+44 20 7946 0958", "+1 212 555 0101", "5556588837", "+4420794",
    "123-45-6789", "123456789", "4111 1111 1111 1111", "4012888888881881", "4222222222222",
    "2024-02-29", "02/28/2023", "Jan 5, 2024", "march 15, 2023",
    "94110", "94110-1234", "192.168.0.1", "1.2.3.4", "10.0.0.255", "fe80::1", "::", "::ffff:10.0.0.1", "abcd::ef",
    "-----BEGIN PRIVATE KEY-----\nQUJD\n-----END PRIVATE KEY-----", "-----BEGIN RSA PRIVATE KEY-----\r\nQUJDRA==\r\n",
    "123e4567-e89b-42d3-a456-426614174000", "DE89370400440532013000", "Steuer-ID 12345678911", "Steuer-ID 12 345 678 901", "PLZ 10115", "D-10115",
    "C01X00T47",
    "0", "7", "12", "345", " ", "\n", "\t", ",", ".", "-", ":", "@", "_", "z", "\u0663\u0664\u0665",
    "\uff11\uff12\uff13", "\uff20", "\uff1a", "\u00e9", "\u017f", "x",
};

TEST(Prerequisite, NoDetectorReportsWithoutItsPrerequisiteAndSkippingChangesNothing) {
  ScanConfig everything;
  everything.detect_uuid = true;
  everything.locale = "de";
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<std::size_t> piece(0, PIECES.size() - 1);
  std::uniform_int_distribution<int> count(1, 5);
  std::uniform_int_distribution<int> cuts(0, 3);
  std::vector<int> hits(registry().size(), 0);
  for (int round = 0; round < 20'000; ++round) {
    std::string text;
    for (int n = count(rng); n > 0; --n) text += PIECES[piece(rng)];
    // Deleting bytes moves digit counts across the thresholds and breaks multi-byte characters.
    for (int n = cuts(rng); n > 0 && !text.empty(); --n)
      text.erase(std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng), 1);

    Candidates every_row;
    detectors::AnchorSites sites(text, false);
    for (std::size_t r = 0; r < registry().size(); ++r) {
      const auto& registration = registry()[r];
      Candidates found;
      registration.detect(text, everything, sites, found);
      if (found.empty()) continue;
      ++hits[r];
      EXPECT_TRUE(meets(text, registration.needs)) << "row " << r << " found something in: " << text;
      every_row.insert(every_row.end(), found.begin(), found.end());
    }
    Candidates skipped;
    detect(text, everything, skipped);
    EXPECT_EQ(skipped, every_row) << text;
  }
  // A row that never reports proves nothing about its prerequisite.
  for (std::size_t r = 0; r < registry().size(); ++r) EXPECT_GT(hits[r], 0) << "row " << r;
}

}  // namespace
}  // namespace quilbay
