/*
 * Saves, versions, reads and resets cover pictures in a data folder and checks both the return
 * values and the files left on disk. A key made from kind, pack and an optional save name decides
 * the file name, and the tests use coverKey or CoverPath to find what SetCover wrote. The key test
 * is plain string work, while the others run in a sandbox folder. Pictures come from pngOf,
 * because SetCover looks at their dimensions before it accepts them.
 */
#include "media/covers.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <filesystem>

#include "platform/fs.hpp"
#include "platform/host_facts.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"
#include "test_images.hpp"

namespace qv {
namespace {

TEST(CoverKeyTest, StableAndSeparatedByKind) {
  // SHA-1 of "inst\0my-pack\0" and "world\0my-pack\0New World", first 10 bytes.
  EXPECT_EQ(coverKey("inst", "my-pack", ""), "inst-c2fe21c0e0f4fead4da4");
  EXPECT_EQ(coverKey("world", "my-pack", "New World"), "world-72b5db203494ecc1387a");
  // Cutting off "inst-" (5 characters) and "world-" (6) leaves only the hex digests, so this shows
  // that the kind is hashed too and is not just a prefix.
  EXPECT_NE(coverKey("inst", "a", "").substr(5), coverKey("world", "a", "").substr(6));
  // The zero bytes keep "ab"+"c" apart from "a"+"bc".
  EXPECT_NE(coverKey("world", "ab", "c"), coverKey("world", "a", "bc"));
  EXPECT_EQ(CoverPath("/data", "inst", "my-pack", ""),
            "/data/covers/inst-c2fe21c0e0f4fead4da4.img");
}

class CoversTest : public testing::SandboxedTest {};

TEST_F(CoversTest, SetVersionAndReset) {
  const std::string& data = sandbox.path();
  // Version 0 means there is no cover, so a missing file is an ordinary answer and not an error.
  EXPECT_EQ(CoverVersion(data, "inst", "pack", ""), 0);
  EXPECT_TRUE(ResetCover(data, "inst", "pack", ""));  // nothing to remove is fine

  std::string png = testing::pngOf(32, 32);
  ASSERT_TRUE(SetCover(data, "inst", "pack", "", png));
  std::string file = CoverPath(data, "inst", "pack", "");
  EXPECT_EQ(sandbox.read("covers/" + coverKey("inst", "pack", "") + ".img"), png);
  auto st = fs::stat(file);
  ASSERT_TRUE(st);
  // Windows has no owner, group and other mode bits to compare, so 0644 is checked elsewhere only.
  if (platform::host().osName != "windows") {
    auto perms = std::filesystem::status(file).permissions();
    EXPECT_EQ(static_cast<unsigned>(perms) & 0777, 0644u);
  }
  // The version is the file's modification time cut to milliseconds: 1700000000123456789 ns would
  // give 1700000000123.
  EXPECT_EQ(st->mtimeNs / 1000000, CoverVersion(data, "inst", "pack", ""));
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  // A save's background of the same instance is a different cover.
  EXPECT_EQ(CoverVersion(data, "world", "pack", ""), 0);

  ASSERT_TRUE(ResetCover(data, "inst", "pack", ""));
  EXPECT_EQ(CoverVersion(data, "inst", "pack", ""), 0);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(CoversTest, RefusedPictureLeavesTheOldCover) {
  const std::string& data = sandbox.path();
  std::string png = testing::pngOf(16, 16);
  ASSERT_TRUE(SetCover(data, "world", "pack", "Save 1", png));
  // 16 by 16 was accepted above, so a width of 15 is refused on its own; the height of 400 does
  // not make up for it.
  auto bad = SetCover(data, "world", "pack", "Save 1", testing::pngOf(15, 400));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "图片太小了");
  EXPECT_EQ(sandbox.read("covers/" + coverKey("world", "pack", "Save 1") + ".img"), png);
}

TEST_F(CoversTest, DiskErrorsAreReported) {
  // A plain file with the folder's name makes the save fail even for a user whom permission bits
  // would not stop.
  sandbox.write("covers", "a file where the folder should be");
  EXPECT_FALSE(SetCover(sandbox.path(), "inst", "pack", "", testing::pngOf(16, 16)));
}

// A covers folder or cover file planted as a link out of the data folder is
// neither written into nor read; resetting removes the link only.
TEST_F(CoversTest, PlantedLinksAreNotFollowed) {
  testing::TempDir outside;
  const std::string png = testing::pngOf(16, 16);
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink(outside.path(), sandbox.file("covers")));
  EXPECT_FALSE(SetCover(sandbox.path(), "inst", "pack", "", png));
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));

  // Removing a symlink takes away the link and not its target, so the outside folder is still
  // there for the second half.
  std::filesystem::remove(sandbox.file("covers"));
  sandbox.mkdir("covers");
  std::string name = coverKey("inst", "pack", "") + ".img";
  outside.write("secret.png", png);
  ASSERT_TRUE(qv::testing::makeSymlink(outside.file("secret.png"), sandbox.file("covers/" + name)));
  EXPECT_FALSE(readCover(sandbox.path(), "inst", "pack", ""));
  EXPECT_EQ(CoverVersion(sandbox.path(), "inst", "pack", ""), 0);
  ASSERT_TRUE(ResetCover(sandbox.path(), "inst", "pack", ""));
  EXPECT_FALSE(qv::testing::isSymlink(sandbox.file("covers/" + name)));
  EXPECT_EQ(outside.read("secret.png"), png);
}

}  // namespace
}  // namespace qv
