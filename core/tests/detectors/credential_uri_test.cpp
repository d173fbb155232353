// Path and query character checks of credential URIs, including "%" escapes.
#include <gtest/gtest.h>

#include "quilbay/detectors/detectors.h"

namespace quilbay::detectors::credential_uri {
namespace {

struct Case {
  std::string_view part;
  bool accepted;
};

const Case CASES[] = {
    {"", true},
    {"/db", true},
    {"/a/b@c:d;e=f,g+h!$&'()*~_-.", true},
    {"/db%2Fx%aF", true},
    {"/db%2", false},  // escape cut short
    {"/db%", false},
    {"/db%zz", false},
    {"/a b", false},
    {"/db?x", false},  // "?" starts the query, it is not a path character
    {"/db#x", false},
    {"/d\xC3\xA9", false},
};

TEST(CredentialUri, PathComponents) {
  for (const auto& c : CASES) EXPECT_EQ(component(c.part), c.accepted) << c.part;
}

}  // namespace
}  // namespace quilbay::detectors::credential_uri
