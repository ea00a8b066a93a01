#include "platform/secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace qv::platform {
namespace {

using qv::testing::ScopedEnv;
using qv::testing::TempDir;

TEST(SecretStoreTest, RoundTripUnderAPrivateKey) {
  TempDir home;
  ScopedEnv config("XDG_CONFIG_HOME", home.path());
  auto sealed = protectSecret("eyJhbGciOi.token");
  ASSERT_TRUE(sealed.has_value());
  EXPECT_TRUE(isProtected(*sealed));
  EXPECT_EQ(sealed->find("eyJhbGciOi"), std::string::npos);
  EXPECT_EQ(unprotectSecret(*sealed), "eyJhbGciOi.token");
  // Two seals of the same text differ (fresh nonce) and both open.
  EXPECT_NE(*protectSecret("eyJhbGciOi.token"), *sealed);

  struct stat st{};
  ASSERT_EQ(::stat(home.file("quillaven/secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST(SecretStoreTest, PlainPassesAndDamagedReadsEmpty) {
  TempDir home;
  ScopedEnv config("XDG_CONFIG_HOME", home.path());
  EXPECT_EQ(unprotectSecret("plain-token"), "plain-token");
  EXPECT_EQ(*protectSecret(""), "");

  std::string sealed = *protectSecret("secret");
  std::string tampered = sealed;
  // Flip a character in the middle: the last ones may only carry padding bits.
  char& mid = tampered[tampered.size() / 2];
  mid = mid == 'A' ? 'B' : 'A';
  for (const std::string& bad : {tampered, std::string("enc1:"), std::string("enc1:!!!!"), sealed.substr(0, 12)}) {
    EXPECT_EQ(unprotectSecret(bad), "") << bad;
  }

  // Another user's key (here: a fresh configuration folder) cannot open it.
  TempDir other;
  ScopedEnv otherConfig("XDG_CONFIG_HOME", other.path());
  EXPECT_EQ(unprotectSecret(sealed), "");
}

}  // namespace
}  // namespace qv::platform
