// The per-user data protection on Windows. Wine keeps the protection inside
// its prefix; another user's failure to open a secret cannot be shown here.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/secret_store.hpp"

namespace qv::platform {
namespace {

TEST(SecretStoreTest, RoundTripPlainValuesAndDamage) {
  auto sealed = protectSecret("eyJhbGciOi.token");
  ASSERT_TRUE(sealed.has_value()) << sealed.error().text();
  EXPECT_TRUE(sealed->starts_with("dpapi1:")) << *sealed;
  EXPECT_TRUE(isProtected(*sealed));
  EXPECT_EQ(sealed->find("eyJhbGciOi"), std::string::npos);
  EXPECT_EQ(unprotectSecret(*sealed), "eyJhbGciOi.token");

  EXPECT_EQ(unprotectSecret("plain-token"), "plain-token");
  EXPECT_EQ(*protectSecret(""), "");

  // A damaged or cut value opens to nothing: the player signs in again.
  for (const std::string& bad :
       {std::string("dpapi1:"), std::string("dpapi1:!!!!"), sealed->substr(0, 12)}) {
    EXPECT_EQ(unprotectSecret(bad), "") << bad;
  }
  // Wine's data protection does not authenticate what it seals; Windows does.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return;
  std::string tampered = *sealed;
  char& mid = tampered[tampered.size() / 2];
  mid = mid == 'A' ? 'B' : 'A';
  EXPECT_EQ(unprotectSecret(tampered), "");
}

}  // namespace
}  // namespace qv::platform
