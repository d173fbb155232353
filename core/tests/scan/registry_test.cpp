// The registry: every label covered by exactly one registration, activation kinds, locales.
#include "quilbay/scan/registry.h"

#include <gtest/gtest.h>

#include <array>

namespace quilbay {
namespace {

TEST(Registry, EveryLabelBelongsToExactlyOneRegistration) {
  std::array<int, LABEL_COUNT> seen{};
  for (const auto& registration : registry()) {
    ASSERT_FALSE(registration.labels.empty());
    ASSERT_NE(registration.detect, nullptr);
    for (Label label : registration.labels) ++seen[static_cast<std::size_t>(label)];
  }
  for (std::size_t i = 0; i < LABEL_COUNT; ++i) EXPECT_EQ(seen[i], 1) << entity_type_name(static_cast<Label>(i));
  EXPECT_EQ(registry().size(), 16u);
}

TEST(Registry, OnlyGermanLabelsNeedALocaleAndOnlyUuidNeedsConfig) {
  for (const auto& registration : registry()) {
    for (Label label : registration.labels) {
      const bool german = entity_type_name(label).starts_with("DE_");
      EXPECT_EQ(registration.activation == ActivationKind::locale, german) << entity_type_name(label);
      EXPECT_EQ(registration.activation == ActivationKind::scan_config, label == Label::UUID);
    }
  }
}

TEST(Registry, TextEntitySupportIsExactByteMatch) {
  for (std::size_t i = 0; i < LABEL_COUNT; ++i) EXPECT_TRUE(text_entity_supported(entity_type_name(static_cast<Label>(i))));
  for (std::string_view name : {"PERSON", "email", " EMAIL", "EMAIL ", ""}) EXPECT_FALSE(text_entity_supported(name));
}

TEST(Registry, DetectorNamesFollowEntityNames) {
  for (std::size_t i = 0; i < LABEL_COUNT; ++i) {
    const auto label = static_cast<Label>(i);
    std::string expected = "quilbay-core/";
    for (char c : entity_type_name(label)) expected += c == '_' ? '-' : static_cast<char>(c - 'A' + 'a' + (c < 'A' ? 'A' - 'a' : 0));
    EXPECT_EQ(detector_name(label), expected);
    EXPECT_EQ(label_from_name(entity_type_name(label)), label);
  }
}

TEST(Registry, LocaleActivation) {
  struct Case {
    std::string_view locale;
    LocaleActivation expected;
  };
  const Case cases[] = {
      {"de", LocaleActivation::activating},      {" DE-de ", LocaleActivation::activating},
      {"\u00a0de_DE\u3000", LocaleActivation::activating}, {"en-US", LocaleActivation::supported},
      {"FR", LocaleActivation::supported},       {"de-de-x", LocaleActivation::unsupported},
      {"de DE", LocaleActivation::unsupported},  {"es", LocaleActivation::unsupported},
      {"", LocaleActivation::unsupported},
  };
  for (const auto& c : cases) EXPECT_EQ(locale_activation(c.locale), c.expected) << c.locale;
}

}  // namespace
}  // namespace quilbay
