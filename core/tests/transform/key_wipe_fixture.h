// A fixture that observes every key buffer released while a test runs, to prove each one was
// zeroed before its memory went back.
#ifndef QUILBAY_TESTS_TRANSFORM_KEY_WIPE_FIXTURE_H_
#define QUILBAY_TESTS_TRANSFORM_KEY_WIPE_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

  static std::vector<Release>& releases() {
    static std::vector<Release> seen;
    return seen;
  }

  // Exactly `count` buffers were released so far, every one all zeros.
  static void expect_all_zeroed(std::size_t count) {
    EXPECT_EQ(releases().size(), count);
    for (const Release& r : releases()) EXPECT_TRUE(r.zeroed) << "capacity " << r.capacity;
  }

 private:
  static void record(const std::uint8_t* data, std::size_t capacity) {
    releases().push_back({std::all_of(data, data + capacity, [](std::uint8_t b) { return b == 0; }), capacity});
  }

  internal::KeyReleaseObserver previous_ = nullptr;
};

}  // namespace quilbay::testing

#endif  // QUILBAY_TESTS_TRANSFORM_KEY_WIPE_FIXTURE_H_
