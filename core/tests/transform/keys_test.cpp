// Key material wiping, provider failure mapping, and the checks that build the resolved keys table.
#include "quilbay/transform/keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "quilbay/transform/pseudonym.h"
#include "testing/matchers.h"
#include "transform/key_wipe_fixture.h"

namespace quilbay {
namespace {

using testing::IsError;

// Checks that key bytes are zero by the time their buffer is released, and that the resolved keys
// table takes only sound bindings. The fixture's observer records each release, so the tests can
// assert how many buffers went back as well as their content. Helpers build keys and pair them
// with selectors; the table test validates those rows, then counts releases while the result is
// alive and again once it is gone. The remaining tests need no observer and cover validating a
// single key and looking up pseudonyms through a finished table.
class KeyWipe : public testing::KeyWipeTest {};

// Freeing the plain vector is not seen by the observer, so each call adds exactly one buffer to
// the expected counts.
ResolvedKey make_key(std::size_t size, std::string version = "v1", std::uint8_t fill = 0xA5) {
  const std::vector<std::uint8_t> bytes(size, fill);
  return ResolvedKey{KeyMaterial(bytes), std::move(version)};
}

TEST_F(KeyWipe, EveryReleasedBufferIsZero) {
  {
    KeyMaterial grown;
    for (int i = 0; i < 40; ++i) grown.push_back(0xC3);  // outgrows its first 32-byte buffer
    EXPECT_EQ(grown.size(), 40u);
    KeyMaterial replaced = make_key(32).material;
    replaced = std::move(grown);  // the 32-byte buffer it held is released here
    KeyMaterial moved_from = make_key(32).material;
    KeyMaterial target(std::move(moved_from));  // moving hands over, releasing nothing
    // The two so far are the 32-byte buffer that grown outgrew and the one replaced gave up in the
    // assignment.
    EXPECT_EQ(releases().size(), 2u);
  }
  // The closing scope adds two: the buffer replaced took from grown, and the one target took from
  // moved_from. The emptied sources report nothing.
  expect_all_zeroed(4);
}

TEST_F(KeyWipe, ReleasedWhenUnwinding) {
  EXPECT_THROW(
      {
        ResolvedKey key = make_key(32);
        throw std::runtime_error("unwind");
      },
      std::runtime_error);
  // Unwinding destroys the key before EXPECT_THROW catches, so its release is already recorded
  // here.
  expect_all_zeroed(1);
}

// Both selectors name the key "a" and differ by version, so they need separate answers.
const KeySelector PLAIN{"a", std::nullopt, "/default/key_ref"};
const KeySelector VERSIONED{"a", "2", "/overrides/PHONE/key_ref"};

ResolvedKeyBinding bind(KeySelector selector, ResolvedKey key) { return {std::move(selector), std::move(key)}; }

struct BindingCase {
  std::string_view why;
  // A function rather than a ready list, so that keys are created while the case runs and their
  // releases fall within its count.
  std::vector<ResolvedKeyBinding> (*bindings)();
  std::optional<ErrorCode> code;
  std::string_view path;
  std::size_t keys;  // how many keys the bindings hold, all of which must be wiped
};

// Rows carry a size instead of a key because initializer_list elements are const and could not be
// moved out. The version applies to every row.
std::vector<ResolvedKeyBinding> of(std::initializer_list<std::pair<KeySelector, std::size_t>> rows,
                                   std::string version = "v1") {
  std::vector<ResolvedKeyBinding> out;
  for (const auto& [selector, size] : rows) out.push_back(bind(selector, make_key(size, version)));
  return out;
}

// The accepted case answers in the reverse of the requested order. The 1-byte row leaves PLAIN
// unanswered yet still expects invalid_key_material, so a bad binding is reported ahead of a
// missing one.
const BindingCase BINDING_CASES[] = {
    {"both answered", [] { return of({{VERSIONED, 32}, {PLAIN, 32}}); }, std::nullopt, "", 2},
    {"31 bytes", [] { return of({{PLAIN, 31}, {VERSIONED, 32}}); }, ErrorCode::invalid_key_material,
     "/default/key_ref", 2},
    {"33 bytes", [] { return of({{PLAIN, 32}, {VERSIONED, 33}}); }, ErrorCode::invalid_key_material,
     "/overrides/PHONE/key_ref", 2},
    {"blank version", [] { return of({{PLAIN, 32}, {VERSIONED, 32}}, "\u3000 "); }, ErrorCode::invalid_key_material,
     "/default/key_ref", 2},
    {"unrequested selector, at its own path",
     [] { return of({{PLAIN, 32}, {KeySelector{"b", std::nullopt, "/overrides/X/key_ref"}, 32}}); },
     ErrorCode::invalid_key_material, "/overrides/X/key_ref", 2},
    {"duplicate, at the requested path",
     [] { return of({{PLAIN, 32}, {KeySelector{"a", std::nullopt, "/elsewhere"}, 32}, {VERSIONED, 32}}); },
     ErrorCode::invalid_key_material, "/default/key_ref", 3},
    {"invalid material reported at the requested path, not the binding's",
     [] { return of({{KeySelector{"a", "2", "/elsewhere"}, 1}}); }, ErrorCode::invalid_key_material,
     "/overrides/PHONE/key_ref", 1},
    {"unanswered selector", [] { return of({{PLAIN, 32}}); }, ErrorCode::key_provider_required,
     "/overrides/PHONE/key_ref", 1},
};

TEST_F(KeyWipe, ResolvedKeysTableChecksEveryBinding) {
  const std::vector<KeySelector> selectors = {PLAIN, VERSIONED};
  for (const auto& c : BINDING_CASES) {
    // The record accumulates across the loop, so without this each case would also count the keys
    // of earlier ones.
    releases().clear();
    {
      auto table = validate_resolved_keys(selectors, c.bindings());
      if (!c.code) {
        ASSERT_TRUE(table.has_value()) << c.why;
        EXPECT_EQ(table->size(), 2u);
        // An empty record also shows that keys were moved all the way into the table, since a
        // temporary copy would have been released by now.
        EXPECT_TRUE(releases().empty()) << "keys in the table are still alive";
      } else {
        ASSERT_FALSE(table.has_value()) << c.why;
        EXPECT_EQ(table.error().code, *c.code) << c.why;
        EXPECT_EQ(table.error().path, c.path) << c.why;
        EXPECT_FALSE(table.error().reason.has_value());
        expect_all_zeroed(c.keys);  // wiped before the error came back
      }
    }
    // For the accepted case this sees the table's two keys wiped as it left scope. For refusals
    // the count must not have grown since the check above.
    expect_all_zeroed(c.keys);
  }
}

// VERSIONED asks for "2" but a key answering as "7" passes; only a blank version is refused.
TEST(ResolvedKeys, ValidationIgnoresTheRequestedVersion) {
  EXPECT_TRUE(validate_resolved_key(VERSIONED, make_key(32, "7")).has_value());
  EXPECT_THAT(validate_resolved_key(VERSIONED, make_key(32, "")),
              IsError(ErrorCode::invalid_key_material, std::nullopt));
}

TEST(ResolvedKeys, LookupComputesPseudonymsUnderTheSelectedKey) {
  ResolvedKeys keys;
  keys.emplace(key_id(PLAIN), make_key(32, "v7", 0x11));
  const PseudonymLookup lookup = pseudonym_lookup(keys);
  const auto found = lookup(PseudonymizeConfig{"a", std::nullopt}, "alice@example.com");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->pseudonym, pseudonym(std::vector<std::uint8_t>(32, 0x11), "alice@example.com"));
  EXPECT_EQ(found->resolved_key_version, "v7");
  // The same key name with a version is a different id, so the lookup finds nothing and does not
  // fall back to the unversioned key.
  EXPECT_FALSE(lookup(PseudonymizeConfig{"a", "2"}, "alice@example.com").has_value());
}

}  // namespace
}  // namespace quilbay
