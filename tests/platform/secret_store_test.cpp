#include "platform/secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

// Launchers started at once all create the key: each must seal with the one
// key that ends up on disk, and no temporary file may stay behind.
TEST(SecretStoreTest, RacingFirstStartsShareOneKey) {
  TempDir home;
  ScopedEnv config("XDG_CONFIG_HOME", home.path());
  constexpr int kProcs = 8;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcs; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto sealed = protectSecret("token-" + std::to_string(i));
      std::ofstream(home.file("sealed-" + std::to_string(i))) << (sealed ? *sealed : "");
      ::_exit(sealed ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kProcs; ++i) {
    std::string sealed = home.read("sealed-" + std::to_string(i));
    EXPECT_EQ(unprotectSecret(sealed), "token-" + std::to_string(i)) << i;
  }
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(home.file("quillaven")))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"secret.key"});
}

}  // namespace
}  // namespace qv::platform
