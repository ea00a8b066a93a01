// Backups of changed saves before a launch.
#include "worlds/launch_backup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "files/nbt.hpp"
#include "support/file_times.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

namespace stdfs = std::filesystem;

class LaunchBackupTest : public testing::SandboxedTest {
 protected:
  void level(const std::string& folder) {
    sandbox.write("saves/" + folder + "/level.dat",
                  nbt::encode(nbt::Compound{{"Data", nbt::Compound{}}}));
  }
  // Moves a file's modification time by whole hours, so the order of changes
  // and backups is set by the test and not by the clock's resolution.
  void age(const std::string& rel, int hours) {
    auto p = sandbox.file(rel);
    ASSERT_TRUE(qv::testing::setModified(p, stdfs::last_write_time(p) + std::chrono::hours(hours)))
        << p;
  }
  std::vector<std::string> launchBackups() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : stdfs::directory_iterator(sandbox.file("backups/launch"), ec))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(LaunchBackupTest, OnlyChangedSavesAreBackedUpAndTheNewestNKept) {
  level("A");
  level("A-1");
  level("B");
  sandbox.write("saves/B/session.lock", "held by the game");
  // A hand-made backup of B newer than its files: B is unchanged.
  sandbox.write("backups/B-20200101-000000.zip", "by hand");
  age("backups/B-20200101-000000.zip", 1);
  // Older launch backups of A, and one of A-1 that is not A's.
  for (std::string stamp : {"20200101-000000", "20200102-000000", "20200103-000000"}) {
    sandbox.write("backups/launch/A-" + stamp + ".zip", "old");
    age("backups/launch/A-" + stamp + ".zip", -10);
  }
  sandbox.write("backups/launch/A-1-20200101-000000.zip", "old");
  age("backups/launch/A-1-20200101-000000.zip", -10);

  auto done = backupChangedWorlds(Context::background(), sandbox.path(), 2);
  ASSERT_TRUE(done) << done.error().text();
  std::sort(done->begin(), done->end());
  EXPECT_EQ(*done, (std::vector<std::string>{"A", "A-1"}));
  auto names = launchBackups();
  ASSERT_EQ(names.size(), 4u);  // two of A (one new), A-1's old and new
  EXPECT_EQ(names[0], "A-1-20200101-000000.zip");
  EXPECT_EQ(names[2], "A-20200103-000000.zip");
  EXPECT_TRUE(stdfs::exists(sandbox.file("backups/B-20200101-000000.zip")));

  // Nothing changed since: nothing to do. Then only B's session lock moves.
  done = backupChangedWorlds(Context::background(), sandbox.path(), 2);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->empty());
  age("saves/B/session.lock", 5);
  EXPECT_TRUE(backupChangedWorlds(Context::background(), sandbox.path(), 2)->empty());
  age("saves/B/level.dat", 5);
  EXPECT_EQ(*backupChangedWorlds(Context::background(), sandbox.path(), 2),
            std::vector<std::string>{"B"});
}

TEST_F(LaunchBackupTest, ACancelledBackupLeavesNoArchive) {
  level("A");
  auto [ctx, cancel] = Context::background().withCancel();
  cancel();
  auto done = backupChangedWorlds(ctx, sandbox.path(), 3);
  ASSERT_FALSE(done);
  EXPECT_TRUE(launchBackups().empty());
}

TEST(WorldBackupChoice, ReadFromTheRecordWithDefaults) {
  using nlohmann::ordered_json;
  struct Case {
    const char* record;
    bool enabled;
    int kept;
  } cases[] = {
      {"{}", false, 3},
      {R"({"backupWorldsBeforeLaunch":true})", true, 3},
      {R"({"backupWorldsBeforeLaunch":"yes","worldBackupsKept":5})", false, 5},
      {R"({"worldBackupsKept":0})", false, 3},
      {R"({"worldBackupsKept":101})", false, 3},
      {R"({"worldBackupsKept":2.5})", false, 3},
  };
  for (const auto& c : cases) {
    auto got = worldBackupChoice(ordered_json::parse(c.record));
    EXPECT_EQ(got.enabled, c.enabled) << c.record;
    EXPECT_EQ(got.kept, c.kept) << c.record;
  }
}

}  // namespace
}  // namespace qv
