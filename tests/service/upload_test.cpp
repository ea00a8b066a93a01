// Storing a dropped modpack: the size cap, and no file left after a failure.
#include "service/upload.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using qv::testing::SandboxedTest;

class UploadTest : public SandboxedTest {
 protected:
  // A body arriving in pieces; `fails` makes the connection drop after them.
  static BodyReader pieces(std::vector<std::string> parts, bool fails = false) {
    return [parts, fails](const std::function<bool(std::string_view)>& take) {
      for (const auto& p : parts) {
        if (!take(p)) return false;
      }
      return !fails;
    };
  }
  size_t filesIn(const std::string& rel) const {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(sandbox.file(rel), ec);
         !ec && it != std::filesystem::directory_iterator(); ++it) {
      ++n;
    }
    return n;
  }
};

TEST_F(UploadTest, BodyIsStoredUpToTheCap) {
  struct Case {
    std::vector<std::string> parts;
    int64_t cap;
    std::string want;
  } cases[] = {
      {{"abc", "def"}, 100, "abcdef"},
      {{"abc", "def"}, 6, "abcdef"},
      {{"abc", "def", "ghi"}, 4, "abcd"},  // the rest is read and dropped
      {{}, 10, ""},
  };
  for (const auto& c : cases) {
    auto file = storeUpload(sandbox.file("tmp"), pieces(c.parts), c.cap);
    ASSERT_TRUE(file) << file.error().text();
    EXPECT_TRUE(std::filesystem::path(*file).filename().string().starts_with("import-"));
    EXPECT_TRUE(file->ends_with(".mrpack"));
    EXPECT_EQ(sandbox.read("tmp/" + std::filesystem::path(*file).filename().string()), c.want);
  }
  EXPECT_EQ(filesIn("tmp"), std::size(cases));  // every upload got its own file
}

TEST_F(UploadTest, ABrokenBodyLeavesNoFile) {
  auto file = storeUpload(sandbox.file("tmp"), pieces({"abc"}, true), 100);
  EXPECT_FALSE(file);
  EXPECT_EQ(filesIn("tmp"), 0u);
}

// The temporary folder planted as a link leading out of the game folder
// takes no upload; one that is a link inside is followed.
TEST_F(UploadTest, TemporaryFolderLinkedOutsideTakesNothing) {
  sandbox.mkdir("outside");
  sandbox.mkdir("game/inner");
  struct Case {
    std::string target;
    bool stored;
  } cases[] = {
      {sandbox.file("outside"), false},
      {"../outside", false},
      {"inner", true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(sandbox.file("game/tmp"));
    QV_REQUIRE_SYMLINKS();
    ASSERT_TRUE(qv::testing::makeSymlink(c.target, sandbox.file("game/tmp")));
    auto file = storeUpload(sandbox.file("game/tmp"), pieces({"pack"}), 100);
    EXPECT_EQ(file.has_value(), c.stored) << c.target;
    EXPECT_EQ(filesIn("outside"), 0u) << c.target;
  }
  EXPECT_EQ(filesIn("game/inner"), 1u);
}

TEST(UploadName, OnlyTheExactEndingIsDropped) {
  EXPECT_EQ(uploadDisplayName("Pack.mrpack"), "Pack");
  EXPECT_EQ(uploadDisplayName("Pack.MRPACK"), "Pack.MRPACK");
  EXPECT_EQ(uploadDisplayName(".mrpack"), "");
  EXPECT_EQ(uploadDisplayName("a.mrpack.zip"), "a.mrpack.zip");
}

}  // namespace
}  // namespace qv
