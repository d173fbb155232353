// The capability contract: which entity types exist, how each is switched on, which locales are
// known. Built anew from the registry and the locale table on every call.
#ifndef QUILBAY_SCAN_CAPABILITIES_H_
#define QUILBAY_SCAN_CAPABILITIES_H_

#include <string>

namespace quilbay {

// The contract as compact JSON text, members in their contractual order. Cannot fail.
[[nodiscard]] std::string capabilities_json();

}  // namespace quilbay

#endif  // QUILBAY_SCAN_CAPABILITIES_H_
