// What a detector emits for one hit, and the one signature every detector has.
#ifndef QUILBAY_SCAN_CANDIDATE_H_
#define QUILBAY_SCAN_CANDIDATE_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "quilbay/findings/label.h"
#include "quilbay/scan/rule.h"

namespace quilbay {

// Byte offsets into the scanned text; start < end, both on UTF-8 character boundaries.
struct Candidate {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  Label label = Label::API_KEY;
  Rule rule = Rule::catalog;  // set only by the extended profile's rules
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

using Candidates = std::vector<Candidate>;

// Text in, candidates appended, nothing returned; no state, no I/O, cannot fail.
using DetectFn = void (*)(std::string_view text, Candidates& out);

}  // namespace quilbay

#endif  // QUILBAY_SCAN_CANDIDATE_H_
