// The textual address parsers, at the edges the IP detector's shortcuts rely on: it looks only at
// text that starts with "::" or with a group of at most four hexadecimal digits and a colon, and
// parses dot-free text only when it holds "::" or seven colons.
#include "detectors/text_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::internal {
namespace {

struct AddressCase {
  std::string_view text;
  bool valid;
};

TEST(TextRules, Ipv6Forms) {
  const AddressCase cases[] = {
      {"1:2:3:4:5:6:7:8", true},       // seven colons, no "::"
      {"abcd::", true},                // a four-digit group, then "::"
      {"::", true},
      {"::ffff:1.2.3.4", true},        // dotted tail
      {"1:2:3:4:5:6:7", false},        // six colons and no "::"
      {"1:2:3:4:5:6:7:8:9", false},
      {"abcde::1", false},             // a five-digit group
      {":1:2:3:4:5:6:7", false},       // a single leading colon
      {"12:30", false},
      {"1:2:3:4:5:6:7:8:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ipv6(c.text), c.valid) << c.text;
}

TEST(TextRules, Ipv4Forms) {
  const AddressCase cases[] = {
      {"192.168.1.1", true}, {"0.0.0.0", true},  {"256.1.1.1", false},
      {"01.2.3.4", false},   {"1.2.3", false},   {"1.2.3.4.5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ipv4(c.text), c.valid) << c.text;
}

// The IP detector judges dotted quads itself; it must take exactly the quads the platform's
// parser takes, whatever the leading zeros and values of the parts.
TEST(TextRules, DetectorTakesTheQuadsTheParserTakes) {
  const std::string_view parts[] = {"0",   "00",  "01",  "001", "010", "1",   "9",   "10",  "99",  "100",
                                    "199", "200", "249", "250", "255", "256", "260", "299", "300", "999"};
  for (const auto a : parts)
    for (const auto b : parts)
      for (const auto c : parts)
        for (const auto d : parts) {
          std::string text(a);
          ((((text += '.') += b) += '.') += c) += '.';
          text += d;
          Candidates found;
          detect_ip_address(text, found);
          const bool whole = found.size() == 1 && found[0].start == 0 && found[0].end == text.size();
          ASSERT_EQ(whole, parse_ipv4(text)) << text;
          ASSERT_TRUE(whole || found.empty()) << text;
        }
}

}  // namespace
}  // namespace quilbay::detectors::internal
