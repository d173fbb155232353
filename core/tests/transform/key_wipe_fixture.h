// A fixture that observes every key buffer released while a test runs, to prove each one was
// zeroed before its memory went back.
#ifndef QUILBAY_TESTS_TRANSFORM_KEY_WIPE_FIXTURE_H_
#define QUILBAY_TESTS_TRANSFORM_KEY_WIPE_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "transform/key_release_hook.h"

namespace quilbay::testing {

class KeyWipeTest : public ::testing::Test {
 protected:
  struct Release {
    bool zeroed;
    std::size_t capacity;
  };

  void SetUp() override {
    releases().clear();
    previous_ = internal::set_key_release_observer(&record);
  }
  void TearDown() override { internal::set_key_release_observer(previous_); }

  // Read only while no other thread releases keys; released_count() is safe at any time.
  static std::vector<Release>& releases() {
    static std::vector<Release> seen;
    return seen;
  }
  static std::size_t released_count() {
    std::lock_guard lock(mutex());
    return releases().size();
  }

  // Exactly `count` buffers were released so far, every one all zeros.
  static void expect_all_zeroed(std::size_t count) {
    std::lock_guard lock(mutex());
    EXPECT_EQ(releases().size(), count);
    for (const Release& r : releases()) EXPECT_TRUE(r.zeroed) << "capacity " << r.capacity;
  }

 private:
  // Keys may be released on the manager's worker threads.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static void record(const std::uint8_t* data, std::size_t capacity) {
    const bool zeroed = std::all_of(data, data + capacity, [](std::uint8_t b) { return b == 0; });
    std::lock_guard lock(mutex());
    releases().push_back({zeroed, capacity});
  }

  internal::KeyReleaseObserver previous_ = nullptr;
};

}  // namespace quilbay::testing

#endif  // QUILBAY_TESTS_TRANSFORM_KEY_WIPE_FIXTURE_H_
