// The backup before an update and its undo.
#include "content/update_backup.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "install/zip_maker.hpp"
#include "platform/fs.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace qv::content {
namespace {

namespace stdfs = std::filesystem;

class UpdateBackupTest : public qv::testing::SandboxedTest {
 protected:
  std::string run() const { return sandbox.file("run"); }
  // Turns a folder into sorted "path=content" strings, such as "mods/a-1.jar=a one", so one
  // comparison covers names and bytes together. Only regular files are listed; an empty folder
  // leaves no trace.
  std::vector<std::string> tree(const std::string& rel) const {
    std::vector<std::string> out;
    std::error_code ec;
    // With an error code given, a missing folder yields an empty walk instead of an exception.
    for (auto& e : stdfs::recursive_directory_iterator(sandbox.file("run/" + rel), ec)) {
      if (e.is_regular_file())
        out.push_back(stdfs::relative(e.path(), sandbox.file("run")).string() + "=" +
                      sandbox.read(stdfs::relative(e.path(), sandbox.path()).string()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The undo covers the folders that updateBackupFolders names for a mod update, here mods and
// config, and leaves everything else as it is now.
TEST_F(UpdateBackupTest, UndoPutsBackExactlyTheFoldersAsTheyWere) {
  sandbox.write("run/mods/a-1.jar", "a one");
  sandbox.write("run/mods/b.jar", "b");
  sandbox.write("run/config/a.toml", "x = 1");
  sandbox.write("run/options.txt", "untouched");
  // Taken before the backup, so the later comparison is with the state the update started from.
  auto mods = tree("mods"), config = tree("config");

  auto name = backupBeforeUpdate(Context::background(), run(), updateBackupFolders("mod"));
  ASSERT_TRUE(name) << name.error().text();
  EXPECT_TRUE(isUpdateBackupName(*name)) << *name;

  // The update: a file replaced, one added, config rewritten, a resource
  // pack folder (not part of a mod update) changed too.
  stdfs::remove(sandbox.file("run/mods/a-1.jar"));
  // This file must be gone after the undo and a-1.jar back, so unpacking the backup over the
  // present folder would not be enough.
  sandbox.write("run/mods/a-2.jar", "a two");
  sandbox.write("run/config/a.toml", "x = 2");
  sandbox.write("run/config/new/added.json", "{}");
  sandbox.write("run/resourcepacks/p.zip", "kept");
  sandbox.write("run/options.txt", "changed by the player");

  ASSERT_TRUE(restoreUpdateBackup(Context::background(), run(), *name));
  EXPECT_EQ(tree("mods"), mods);
  EXPECT_EQ(tree("config"), config);
  EXPECT_EQ(sandbox.read("run/resourcepacks/p.zip"), "kept");
  EXPECT_EQ(sandbox.read("run/options.txt"), "changed by the player");
}

// Six old update archives and the new one make seven. Keeping five removes those of 1 and 2
// January, and the world backup neither counts nor goes.
TEST_F(UpdateBackupTest, KeepsTheNewestFiveAndAFolderMissingBeforeIsMissingAfter) {
  sandbox.write("run/mods/a.jar", "a");
  // Older backups of earlier days, and a world backup that is not ours.
  for (int d = 1; d <= 6; ++d)
    sandbox.write("run/backups/update-2020010" + std::to_string(d) + "-000000.zip", "old");
  sandbox.write("run/backups/World-20200101-000000.zip", "a save");
  auto name = backupBeforeUpdate(Context::background(), run(), updateBackupFolders("resourcepack"));
  ASSERT_TRUE(name) << name.error().text();
  std::vector<std::string> left;
  for (auto& e : stdfs::directory_iterator(sandbox.file("run/backups")))
    left.push_back(e.path().filename().string());
  // In byte order the capital W sorts before "update", and the new backup comes last because its
  // date is later than the planted ones.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"World-20200101-000000.zip", "update-20200103-000000.zip",
                                      "update-20200104-000000.zip", "update-20200105-000000.zip",
                                      "update-20200106-000000.zip", *name}));

  // No resource packs then: the undo takes away the ones the update brought.
  sandbox.write("run/resourcepacks/new.zip", "n");
  ASSERT_TRUE(restoreUpdateBackup(Context::background(), run(), *name));
  // The backup has to remember that the folder did not exist; otherwise the undo would have no
  // reason to remove new.zip.
  EXPECT_TRUE(tree("resourcepacks").empty());
  EXPECT_EQ(sandbox.read("run/mods/a.jar"), "a");
}

TEST_F(UpdateBackupTest, RefusesNamesAndArchivesThatAreNotItsOwn) {
  sandbox.mkdir("run/mods");
  // Each of these gets the same answer as a backup that does not exist. "update-1.zip/../x" begins
  // like a proper name but is a path.
  for (std::string bad : {"../update-1.zip", "World-20200101-000000.zip", "update-.zip",
                          "update-1.zip/../x", "update-x.zip"}) {
    auto s = restoreUpdateBackup(Context::background(), run(), bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().text(), "找不到这个更新备份") << bad;
  }
  // A planted archive that would write outside the folders it names.
  sandbox.mkdir("run/backups");
  // The archive's name is acceptable and its entry begins with the listed folder mods, so only a
  // check of the whole entry path catches it. From run, mods/../../escape.txt would land beside
  // run in the sandbox, which is where the last check looks.
  ASSERT_TRUE(qv::testing::makeZip(
      sandbox.file("run/backups/update-1-000000.zip"),
      {{"quillaven-backup.json", R"({"folders":["mods"]})"}, {"mods/../../escape.txt", "x"}}));
  sandbox.write("run/mods/keep.jar", "k");
  auto s = restoreUpdateBackup(Context::background(), run(), "update-1-000000.zip");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "备份已损坏");
  // The jar survives only if the entries are checked before the present folder is replaced.
  EXPECT_EQ(sandbox.read("run/mods/keep.jar"), "k");
  EXPECT_FALSE(stdfs::exists(sandbox.file("escape.txt")));

  // A mods folder that is a link is neither backed up nor replaced.
  sandbox.write("shared/mods/s.jar", "shared");
  // The real folder has to go first, as the link takes its name.
  stdfs::remove_all(sandbox.file("run/mods"));
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink(sandbox.file("shared/mods"), sandbox.file("run/mods")));
  auto name = backupBeforeUpdate(Context::background(), run(), updateBackupFolders("mod"));
  ASSERT_TRUE(name);
  // Skipping the link is no error: both the backup and the undo succeed, the link stays a link,
  // and the files behind it are untouched.
  ASSERT_TRUE(restoreUpdateBackup(Context::background(), run(), *name));
  EXPECT_TRUE(qv::testing::isSymlink(sandbox.file("run/mods")));
  EXPECT_EQ(sandbox.read("shared/mods/s.jar"), "shared");
}

}  // namespace
}  // namespace qv::content
