// Test seam for the wiping of key material: an observer that sees every key buffer after it was
// wiped and just before it is freed. Unset in production; tests install one to prove the bytes
// are zero at release on every path.
#ifndef QUILBAY_TRANSFORM_KEY_RELEASE_HOOK_H_
#define QUILBAY_TRANSFORM_KEY_RELEASE_HOOK_H_

#include <cstddef>
#include <cstdint>

namespace quilbay::internal {

using KeyReleaseObserver = void (*)(const std::uint8_t* data, std::size_t capacity);

// Installs `observer` process-wide (nullptr removes it) and returns the previous one.
KeyReleaseObserver set_key_release_observer(KeyReleaseObserver observer) noexcept;

}  // namespace quilbay::internal

#endif  // QUILBAY_TRANSFORM_KEY_RELEASE_HOOK_H_
