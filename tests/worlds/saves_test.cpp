/*
 * Checks listing, path checking, deletion and backup of worlds against real files in a per-test
 * sandbox. Tests put level.dat files under saves/, either encoded from NBT, copied from fixtures
 * or written as plain text, then call the functions with the sandbox root and compare results and
 * what is left on disk. The listing tests share helpers that write a level and look up a world by
 * folder.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"
#include "worlds/nbt.hpp"
#include "worlds/saves.hpp"

namespace qv {
namespace {

namespace stdfs = std::filesystem;

class SavesTest : public testing::SandboxedTest {
 protected:
  // Wraps the fields in the root "Data" compound, so callers pass only its contents.
  void level(const std::string& folder, nbt::Compound data) {
    sandbox.write("saves/" + folder + "/level.dat", nbt::encode(nbt::Compound{{"Data", std::move(data)}}));
  }
  // The result points into the given list and is valid only while that list lives; null means no
  // such folder.
  const World* find(const std::vector<World>& list, const std::string& folder) {
    for (const auto& w : list) {
      if (w.Folder == folder) return &w;
    }
    return nullptr;
  }
};

TEST_F(SavesTest, ListsFactsAndSortsByLastPlayed) {
  // Carries both seed fields, and WorldGenSettings must win: -42 is expected, not 99. DayTime
  // 47999 is one tick short of two 24000-tick days, so the day is 1, while 48000 in the next world
  // gives 2.
  level("modern", nbt::Compound{{"LevelName", std::string("新世界")},
                                {"GameType", int32_t{3}},
                                {"hardcore", int8_t{1}},
                                {"allowCommands", int8_t{1}},
                                {"LastPlayed", int64_t{1700000000123}},
                                {"Version", nbt::Compound{{"Name", std::string("1.20.4")}}},
                                {"WorldGenSettings", nbt::Compound{{"seed", int64_t{-42}}}},
                                {"RandomSeed", int64_t{99}},
                                {"DayTime", int64_t{47999}}});
  // GameType 7 matches no known mode and must give an empty mode. DayTime is an int32 here and an
  // int64 above; both widths must be read.
  level("old", nbt::Compound{{"GameType", int32_t{7}}, {"RandomSeed", int64_t{99}}, {"DayTime", int32_t{48000}},
                             {"LastPlayed", int64_t{1600000000000}}});
  // A RandomSeed of 0 is expected to come out as an empty seed, not "0".
  level("plain", nbt::Compound{{"LastPlayed", int64_t{1500000000000}}, {"RandomSeed", int64_t{0}}});
  sandbox.write("saves/plain/icon.png", "png");
  sandbox.write("saves/broken/level.dat", "");
  // Neither a folder without level.dat nor a loose file counts as a world, which leaves four
  // entries.
  sandbox.mkdir("saves/not-a-save");
  sandbox.write("saves/stray.txt", "x");

  auto list = ListWorlds(sandbox.path());
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].Folder, "modern");
  EXPECT_EQ(list[3].Folder, "broken");  // no time known: last
  EXPECT_EQ(list[1].Folder, "old");
  EXPECT_EQ(list[2].Folder, "plain");
  nlohmann::ordered_json j = list[0];
  // Parsing and dumping the expected text drops its whitespace but keeps key order, so the order
  // is checked too. LastPlayed goes from milliseconds to whole seconds, and the size is spliced in
  // because it depends on the encoding.
  EXPECT_EQ(j.dump(), nlohmann::ordered_json::parse(R"({"folder":"modern","name":"新世界","mode":"旁观","hardcore":true,
      "cheats":true,"lastPlayed":1700000000,"version":"1.20.4","size":)" + std::to_string(list[0].Size) +
                                                     R"(,"hasIcon":false,"seed":"-42","day":1})")
                        .dump());
  EXPECT_GT(list[0].Size, 0);
  EXPECT_EQ(list[1].Mode, "");
  EXPECT_EQ(list[1].Seed, "99");
  EXPECT_EQ(list[1].Day, 2);
  EXPECT_EQ(list[2].Mode, "生存");  // a missing GameType reads as survival
  EXPECT_EQ(list[2].Seed, "");
  EXPECT_TRUE(list[2].HasIcon);
  const World* broken = find(list, "broken");
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->Error, "level.dat 已损坏");
  EXPECT_EQ(broken->Name, "broken");
  // Without LastPlayed the file's modification time counts .
  level("fresh", nbt::Compound{});
  // The temporary list lives until the end of the full expression, so the pointer from find is
  // still valid here.
  EXPECT_NEAR(find(ListWorlds(sandbox.path()), "fresh")->LastPlayed, std::time(nullptr), 5);
  EXPECT_TRUE(ListWorlds(sandbox.path() + "/nowhere").empty());
}

TEST_F(SavesTest, FixtureLevelFilesOfEveryEra) {
  QV_REQUIRE_FIXTURES();
  std::string dir = testing::fixturesDir() + "/worlds/nbt/level/";
  for (const auto& e : stdfs::directory_iterator(dir)) {
    std::string folder = e.path().stem().string();
    sandbox.write("saves/" + folder + "/level.dat", *fs::readFile(e.path().string()));
  }
  stdfs::create_directory_symlink(testing::fixturesDir() + "/worlds/worlds/1.18.1_go-mc", sandbox.file("saves/go-mc"));
  auto list = ListWorlds(sandbox.path());
  // One world per copied fixture plus the symlinked one; adding a fixture file changes this
  // number.
  ASSERT_EQ(list.size(), 7u);
  for (const auto& w : list) EXPECT_EQ(w.Error, "") << w.Folder;
  const World* go = find(list, "go-mc");
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(go->Name, "World");
  EXPECT_EQ(go->Version, "1.18.1");
  EXPECT_TRUE(go->HasIcon);
  // The size must come from the files behind the symlink, not from the link itself.
  EXPECT_GT(go->Size, 5'000'000);
}

TEST_F(SavesTest, FolderNamesMustStayInsideSaves) {
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "/etc"}) {
    auto r = WorldDir(sandbox.path(), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "非法存档名");
  }
  EXPECT_EQ(*WorldDir(sandbox.path(), "New World"), sandbox.path() + "/saves/New World");

  sandbox.write("victim/keep.txt", "x");
  sandbox.write("saves/w/level.dat", "x");
  // With this root, ".." under its saves folder would lead back to saves/w, so the next check
  // shows that nothing was deleted.
  EXPECT_EQ(DeleteWorld(sandbox.path() + "/saves/w", "..").error().text(), "非法存档名");
  EXPECT_TRUE(fs::exists(sandbox.file("saves/w/level.dat")));
  ASSERT_TRUE(DeleteWorld(sandbox.path(), "w"));
  EXPECT_FALSE(fs::exists(sandbox.file("saves/w")));
  EXPECT_TRUE(fs::exists(sandbox.file("victim/keep.txt")));
}

TEST_F(SavesTest, BackupZipsTheFolderWithoutSessionLock) {
  sandbox.write("saves/New World/level.dat", "level");
  sandbox.write("saves/New World/session.lock", "lock");
  sandbox.write("saves/New World/region/r.0.0.mca", std::string(10000, 'r'));
  auto zipPath = BackupWorld(Context::background(), sandbox.path(), "New World");
  ASSERT_TRUE(zipPath) << zipPath.error().text();
  EXPECT_TRUE(RE2::FullMatch(*zipPath, sandbox.path() + R"(/backups/New World-\d{8}-\d{6}\.zip)"));

  int err = 0;
  zip_t* z = zip_open(zipPath->c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  std::vector<std::string> names;
  // Names are copied into strings because zip_close frees the ones libzip returns.
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) names.emplace_back(zip_get_name(z, i, 0));
  zip_close(z);
  // Sorted so the check does not depend on the order in which entries were added.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"New World/level.dat", "New World/region/r.0.0.mca"}));

  // Cancelled: no archive is left behind, under any name.
  auto [ctx, cancel] = Context::background().withCancel();
  cancel();
  auto r = BackupWorld(ctx, sandbox.path(), "New World");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().isCancelled());
  size_t files = 0;
  // Counts everything except the first archive, so a leftover temporary file would fail the test
  // as well.
  for (const auto& e : stdfs::directory_iterator(sandbox.file("backups"))) files += e.path() != *zipPath;
  EXPECT_EQ(files, 0u);
  EXPECT_EQ(BackupWorld(Context::background(), sandbox.path(), "../x").error().text(), "非法存档名");
}

}  // namespace
}  // namespace qv
