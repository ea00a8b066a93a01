/*
 * Checks listing, name resolution, icon reading, backup and deletion of saves against real files.
 * The tests lay out folders under saves/ in a sandbox, with level.dat either encoded as NBT or
 * written as raw bytes, then compare both the returned values and what is left on disk. Finished
 * backups are reopened with libzip to see which entries they hold. The link tests keep their
 * targets in a second temporary directory, so that anything written or removed through a link
 * would show there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <re2/re2.h>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "files/nbt.hpp"
#include "platform/fs.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"
#include "worlds/saves.hpp"

namespace qv {
namespace {

namespace stdfs = std::filesystem;

// Adds two helpers to the sandbox: one plants a save, the other picks a save out of a listing by
// folder name.
class SavesTest : public testing::SandboxedTest {
 protected:
  // Wraps the fields in the root's Data compound, so an empty argument still gives well-formed NBT
  // that simply states no facts.
  void level(const std::string& folder, nbt::Compound data) {
    sandbox.write("saves/" + folder + "/level.dat",
                  nbt::encode(nbt::Compound{{"Data", std::move(data)}}));
  }
  // The result points into the caller's vector and is valid only as long as that vector; null
  // means no such folder. Passing a temporary list works only within a single expression.
  const World* find(const std::vector<World>& list, const std::string& folder) {
    for (const auto& w : list) {
      if (w.Folder == folder) return &w;
    }
    return nullptr;
  }
};

TEST_F(SavesTest, ListsFactsAndSortsByLastPlayed) {
  // Both seed fields are set, with different values, to show that the one in WorldGenSettings
  // wins. LastPlayed is in milliseconds and is reported in whole seconds. DayTime 47999 is one
  // tick short of two days of 24000, so the day is 1.
  level("modern", nbt::Compound{{"LevelName", std::string("新世界")},
                                {"GameType", int32_t{3}},
                                {"hardcore", int8_t{1}},
                                {"allowCommands", int8_t{1}},
                                {"LastPlayed", int64_t{1700000000123}},
                                {"Version", nbt::Compound{{"Name", std::string("1.20.4")}}},
                                {"WorldGenSettings", nbt::Compound{{"seed", int64_t{-42}}}},
                                {"RandomSeed", int64_t{99}},
                                {"DayTime", int64_t{47999}}});
  // GameType 7 has no mode name and gives an empty one. Without WorldGenSettings the seed comes
  // from RandomSeed, and a 32-bit DayTime is read as well: 48000 / 24000 = day 2.
  level("old", nbt::Compound{{"GameType", int32_t{7}},
                             {"RandomSeed", int64_t{99}},
                             {"DayTime", int32_t{48000}},
                             {"LastPlayed", int64_t{1600000000000}}});
  // A RandomSeed of 0 is reported as no seed at all.
  level("plain", nbt::Compound{{"LastPlayed", int64_t{1500000000000}}, {"RandomSeed", int64_t{0}}});
  sandbox.write("saves/plain/icon.png", "png");
  // An empty level.dat still makes the folder a save: it is listed with an error and takes its
  // folder name as its name.
  sandbox.write("saves/broken/level.dat", "");
  // Neither a folder without level.dat nor a plain file counts as a save, so four of the six
  // entries are listed.
  sandbox.mkdir("saves/not-a-save");
  sandbox.write("saves/stray.txt", "x");

  auto list = ListWorlds(sandbox.path());
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].Folder, "modern");
  EXPECT_EQ(list[3].Folder, "broken");  // no time known: last
  EXPECT_EQ(list[1].Folder, "old");
  EXPECT_EQ(list[2].Folder, "plain");
  nlohmann::ordered_json j = list[0];
  // Comparing dumps of ordered JSON checks the order of the keys too. The size is spliced in from
  // the result because it depends on the encoded bytes; the next check only wants it above zero.
  EXPECT_EQ(j.dump(),
            nlohmann::ordered_json::parse(
                R"({"folder":"modern","name":"新世界","mode":"旁观","hardcore":true,
      "cheats":true,"lastPlayed":1700000000,"version":"1.20.4","size":)" +
                std::to_string(list[0].Size) + R"(,"hasIcon":false,"seed":"-42","day":1})")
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
  // The file was written moments ago, so its time must be within five seconds of now.
  EXPECT_NEAR(find(ListWorlds(sandbox.path()), "fresh")->LastPlayed, std::time(nullptr), 5);
  // A run folder that does not exist gives an empty list, not a failure.
  EXPECT_TRUE(ListWorlds(sandbox.path() + "/nowhere").empty());
}

TEST_F(SavesTest, FixtureLevelFilesOfEveryEra) {
  QV_REQUIRE_FIXTURES();
  std::string dir = testing::fixturesDir() + "/worlds/nbt/level/";
  for (const auto& e : stdfs::directory_iterator(dir)) {
    // The file's stem becomes the folder name, so stems must differ or one save would overwrite
    // another.
    std::string folder = e.path().stem().string();
    sandbox.write("saves/" + folder + "/level.dat", *fs::readFile(e.path().string()));
  }
  // A copy: a link out of the run folder would not be listed.
  stdfs::copy(testing::fixturesDir() + "/worlds/worlds/1.18.1_go-mc", sandbox.file("saves/go-mc"),
              stdfs::copy_options::recursive);
  auto list = ListWorlds(sandbox.path());
  // One save for each level file of the fixtures, plus go-mc; adding a fixture changes this
  // number.
  ASSERT_EQ(list.size(), 7u);
  for (const auto& w : list) EXPECT_EQ(w.Error, "") << w.Folder;
  const World* go = find(list, "go-mc");
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(go->Name, "World");
  EXPECT_EQ(go->Version, "1.18.1");
  EXPECT_TRUE(go->HasIcon);
  EXPECT_GT(go->Size, 5'000'000);
}

TEST_F(SavesTest, FolderNamesMustStayInsideSaves) {
  // Covers the empty name, the two dot names, both kinds of slash and an absolute path.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "/etc"}) {
    auto r = WorldDir(sandbox.path(), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "非法存档名");
  }
  // A space is allowed, and the path is returned although no such folder has been made here.
  EXPECT_EQ(*WorldDir(sandbox.path(), "New World"), sandbox.path() + "/saves/New World");

  sandbox.write("victim/keep.txt", "x");
  sandbox.write("saves/w/level.dat", "x");
  // With saves/w as the run folder, ".." would resolve to saves/w/saves/.., which is saves/w
  // itself, so the save's level.dat must survive the call.
  EXPECT_EQ(DeleteWorld(sandbox.path() + "/saves/w", "..").error().text(), "非法存档名");
  EXPECT_TRUE(fs::exists(sandbox.file("saves/w/level.dat")));
  ASSERT_TRUE(DeleteWorld(sandbox.path(), "w"));
  EXPECT_FALSE(fs::exists(sandbox.file("saves/w")));
  EXPECT_TRUE(fs::exists(sandbox.file("victim/keep.txt")));
}

// The archive's entries with their contents.
std::map<std::string, std::string> zipEntries(const std::string& file) {
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  // A file that cannot be opened gives an empty map, the same as an archive without entries.
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    // st.size is the uncompressed size, so one read into this buffer takes the whole entry.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out[st.name] = data;
  }
  zip_close(z);
  return out;
}

// Links planted in the saves folder or in a save lead nowhere: a save that is
// a link out is not listed, resolved (so neither iconed, mapped, backed up
// nor deleted), and links inside a save are neither archived nor followed
// when the save is deleted.
TEST_F(SavesTest, LinksOutOfTheRunFolderLeadNowhere) {
  testing::TempDir outside;
  // W is a complete save with level.dat, icon and region file, so being a link is the only reason
  // left to refuse it.
  outside.write("W/level.dat", nbt::encode(nbt::Compound{{"Data", nbt::Compound{}}}));
  outside.write("W/icon.png", "icon");
  outside.write("W/region/r.0.0.mca", std::string(10000, 'r'));
  outside.write("secret.txt", "secret");
  level("Real", nbt::Compound{});
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink(outside.file("W"), sandbox.file("saves/W")));
  sandbox.write("saves/Real/data/real.dat", "real");
  ASSERT_TRUE(qv::testing::makeSymlink(outside.file("secret.txt"),
                                       sandbox.file("saves/Real/data/secret.dat")));
  // This link stays inside the save and its target is archived, yet the link itself must be left
  // out as well.
  ASSERT_TRUE(qv::testing::makeSymlink("real.dat", sandbox.file("saves/Real/data/alias.dat")));
  ASSERT_TRUE(qv::testing::makeSymlink(outside.file("W"), sandbox.file("saves/Real/linked")));

  auto list = ListWorlds(sandbox.path());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Folder, "Real");
  EXPECT_EQ(WorldDir(sandbox.path(), "W").error().text(), "非法存档名");
  // The icon does exist behind the link, so a result here would mean the link was followed.
  EXPECT_FALSE(readWorldIcon(sandbox.path(), "W"));
  EXPECT_FALSE(BackupWorld(Context::background(), sandbox.path(), "W"));

  auto zipPath = BackupWorld(Context::background(), sandbox.path(), "Real");
  ASSERT_TRUE(zipPath) << zipPath.error().text();
  auto entries = zipEntries(*zipPath);
  std::vector<std::string> names;
  for (const auto& [name, data] : entries) names.push_back(name);
  // The map keeps names sorted, so the order in the archive does not matter. The three links are
  // absent, and folders get no entries of their own.
  EXPECT_EQ(names, (std::vector<std::string>{"Real/data/real.dat", "Real/level.dat"}));
  EXPECT_EQ(entries["Real/data/real.dat"], "real");

  EXPECT_EQ(DeleteWorld(sandbox.path(), "W").error().text(), "非法存档名");
  ASSERT_TRUE(DeleteWorld(sandbox.path(), "Real"));
  // Deleting Real must leave the targets of its links in place, and the refused deletion of W must
  // not have touched the folder behind it.
  EXPECT_EQ(outside.read("secret.txt"), "secret");
  EXPECT_TRUE(fs::isFile(outside.file("W/level.dat")));
  EXPECT_TRUE(fs::isFile(outside.file("W/region/r.0.0.mca")));
}

TEST_F(SavesTest, BackupsFolderLinkedOutIsRefused) {
  testing::TempDir outside;
  level("Real", nbt::Compound{});
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink(outside.path(), sandbox.file("backups")));
  auto r = BackupWorld(Context::background(), sandbox.path(), "Real");
  ASSERT_FALSE(r);
  // Only the start of the message is fixed; the reason after it is not compared.
  EXPECT_TRUE(r.error().text().starts_with("创建备份文件夹失败：")) << r.error().text();
  // The refusal has to come before anything is written through the link.
  EXPECT_TRUE(stdfs::is_empty(outside.path()));
}

// A FIFO level.dat would block its reader for good; it is refused at once and
// the save shows as damaged.
TEST_F(SavesTest, FifoLevelIsRefusedAtOnce) {
  sandbox.mkdir("saves/Pipe");
  QV_MAKE_FIFO_OR_SKIP(sandbox.file("saves/Pipe/level.dat"));
  // Nothing ever opens the FIFO for writing, so a listing that did a blocking open would hang here
  // rather than fail.
  auto list = ListWorlds(sandbox.path());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Error, "level.dat 已损坏");
  // The backup leaves it out instead of waiting on it.
  auto zipPath = BackupWorld(Context::background(), sandbox.path(), "Pipe");
  ASSERT_TRUE(zipPath) << zipPath.error().text();
  // level.dat was the save's only content, so nothing remains to archive.
  EXPECT_TRUE(zipEntries(*zipPath).empty());
}

// A save named in Chinese or with an emoji, under a user's folder named in
// Chinese: listed, its icon read, backed up and deleted under its own name.
TEST_F(SavesTest, NamesOutsideAsciiAreListedBackedUpAndDeleted) {
  const std::string run = sandbox.mkdir("张三/.minecraft");
  // The second name adds spaces and a character that takes four bytes in UTF-8. Each round ends by
  // deleting its save, so the next starts with an empty saves folder.
  for (const std::string folder : {"新的世界", "😀 我的 World"}) {
    SCOPED_TRACE(folder);
    sandbox.write("张三/.minecraft/saves/" + folder + "/level.dat",
                  nbt::encode(nbt::Compound{
                      {"Data", nbt::Compound{{"LevelName", folder + " 名"},
                                             {"LastPlayed", int64_t{1700000000000}}}}}));
    sandbox.write("张三/.minecraft/saves/" + folder + "/icon.png", "png " + folder);

    auto list = ListWorlds(run);
    const World* w = find(list, folder);
    ASSERT_NE(w, nullptr) << list.size() << " saves listed";
    EXPECT_EQ(w->Name, folder + " 名");
    EXPECT_TRUE(w->HasIcon);
    EXPECT_GT(w->Size, 0);
    // The fallback turns a missing icon into a plain mismatch instead of reading an empty result.
    EXPECT_EQ(readWorldIcon(run, folder).value_or("?"), "png " + folder);

    auto zipPath = BackupWorld(Context::background(), run, folder);
    ASSERT_TRUE(zipPath) << zipPath.error().text();
    EXPECT_TRUE(fs::isFile(*zipPath)) << *zipPath;
    int err = 0;
    zip_t* z = zip_open(zipPath->c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr) << *zipPath;
    std::set<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
      names.emplace(zip_get_name(z, i, 0));
    zip_close(z);
    // Entry names must carry the folder's exact bytes; the set makes their order irrelevant.
    EXPECT_EQ(names, (std::set<std::string>{folder + "/icon.png", folder + "/level.dat"}));

    ASSERT_TRUE(DeleteWorld(run, folder));
    // The list is a temporary, which is enough because the pointer is only compared with null.
    EXPECT_EQ(find(ListWorlds(run), folder), nullptr);
    EXPECT_FALSE(fs::exists(run + "/saves/" + folder));
  }
}

TEST_F(SavesTest, BackupZipsTheFolderWithoutSessionLock) {
  // These bytes are not NBT: a backup copies level.dat without needing to parse it.
  sandbox.write("saves/New World/level.dat", "level");
  sandbox.write("saves/New World/session.lock", "lock");
  sandbox.write("saves/New World/region/r.0.0.mca", std::string(10000, 'r'));
  auto zipPath = BackupWorld(Context::background(), sandbox.path(), "New World");
  ASSERT_TRUE(zipPath) << zipPath.error().text();
  // The archive is named after the save, followed by eight and six digits that are matched by
  // count alone, as they change from run to run.
  EXPECT_TRUE(RE2::FullMatch(*zipPath, sandbox.path() + R"(/backups/New World-\d{8}-\d{6}\.zip)"));

  int err = 0;
  zip_t* z = zip_open(zipPath->c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
    names.emplace_back(zip_get_name(z, i, 0));
  zip_close(z);
  // Sorted because the order of entries in the archive is not part of what is checked.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"New World/level.dat", "New World/region/r.0.0.mca"}));

  // Cancelled: no archive is left behind, under any name.
  auto [ctx, cancel] = Context::background().withCancel();
  // Cancelling before the call means the context has already ended when the backup begins.
  cancel();
  auto r = BackupWorld(ctx, sandbox.path(), "New World");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().isCancelled());
  size_t files = 0;
  // Counts everything except the first archive, so a partial file under a temporary name would be
  // noticed too.
  for (const auto& e : stdfs::directory_iterator(sandbox.file("backups")))
    files += e.path() != *zipPath;
  EXPECT_EQ(files, 0u);
  // Backup refuses a name that leaves the saves folder with the same error as WorldDir and
  // DeleteWorld.
  EXPECT_EQ(BackupWorld(Context::background(), sandbox.path(), "../x").error().text(),
            "非法存档名");
}

}  // namespace
}  // namespace qv
