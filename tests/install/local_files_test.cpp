/*
 * Exercises the steps that prepare local files: unpacking natives from jars, laying out assets for
 * older versions, loading and caching asset indexes, and trimming a cache folder. The tests work
 * on real files in a sandbox, because the results depend on sizes, modification times, links and
 * permissions. For assets, the fixture stores objects under their hashes and writes an index
 * naming them, and prepareLegacyAssets then picks the layout from the index's flags. Two tests
 * repeat a step over changed files to show that a file's size, not its content, decides whether it
 * is written again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "install/asset_index.hpp"
#include "install/legacy_assets.hpp"
#include "install/natives.hpp"
#include "install/trim_cache.hpp"
#include "platform/crypto.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"
#include "zip_maker.hpp"

namespace qv {
namespace {

using testing::SandboxedTest;

TEST_F(SandboxedTest, ExtractNativesFlattensFiltersAndSkips) {
  std::string a = sandbox.file("a.jar");
  // Each entry tries one rule: folders are dropped from the name, META-INF is skipped though the
  // caller does not list it, ".DLL" matches in capitals, a class file is no library, "skipme/" is
  // the caller's own exclusion, and "dir.so/" is a folder despite its ending.
  ASSERT_TRUE(testing::makeZip(a, {{"linux/x64/org/lwjgl/liblwjgl.so", "lwjgl-so"},
                                   {"META-INF/libsigned.so", "no"},
                                   {"windows/lwjgl.DLL", "dll"},
                                   {"org/lwjgl/Library.class", "class"},
                                   {"skipme/libx.so", "excluded"},
                                   {"dir.so/", ""},
                                   {"libdup.so", "first"}}));
  std::string b = sandbox.file("b.jar");
  // "second!" has seven bytes against the five of "first". The lengths must differ, since a file
  // of the right size would be left as it is.
  ASSERT_TRUE(testing::makeZip(b, {{"nested/libdup.so", "second!"}, {"libosx.jnilib", "j"}}));
  std::string broken = sandbox.write("broken.jar", "PK this is not a zip");

  std::string target = sandbox.file("natives");
  // The broken and missing jars stand before b, so the result shows that neither stops the later
  // jars nor turns the return value false.
  ASSERT_TRUE(extractNatives(
      {{a, {"skipme/"}}, {broken, {}}, {sandbox.file("missing.jar"), {}}, {b, {}}}, target));
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(target))
    names.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"libdup.so", "liblwjgl.so", "libosx.jnilib", "lwjgl.DLL"}));
  EXPECT_EQ(sandbox.read("natives/liblwjgl.so"), "lwjgl-so");
  EXPECT_EQ(sandbox.read("natives/libdup.so"), "second!");  // the last one unpacked stays

  // A file of the right size is left alone; one of another size is replaced.
  sandbox.write("natives/liblwjgl.so", "LWJGL-SO");
  // "stale-dll" has nine bytes where the jar's entry has three, so it is replaced. "LWJGL-SO"
  // above has the same eight as the original and survives.
  sandbox.write("natives/lwjgl.DLL", "stale-dll");
  ASSERT_TRUE(extractNatives({{a, {"skipme/"}}}, target));
  EXPECT_EQ(sandbox.read("natives/liblwjgl.so"), "LWJGL-SO");
  EXPECT_EQ(sandbox.read("natives/lwjgl.DLL"), "dll");

  // A plain file stands where the target's parent folder should be, so the target cannot be
  // created, and that does make the call fail.
  sandbox.write("blocker", "file");
  EXPECT_FALSE(extractNatives({{a, {}}}, sandbox.file("blocker/natives")));
}

// The game folder is a subfolder of the sandbox here, which leaves room beside it for the run
// folder and for files that must not be touched.
class LegacyAssets : public SandboxedTest {
 protected:
  std::string game() const { return sandbox.path() + "/game"; }
  // Stores an object and returns its hash.
  std::string object(const std::string& body) const {
    // Objects lie in a folder named after the first two hex digits of their hash, and the file
    // name is the full hash.
    std::string hash = crypto::sha1Hex(body);
    sandbox.write("game/assets/objects/" + hash.substr(0, 2) + "/" + hash, body);
    return hash;
  }
  // Writes the index and the objects it names. `flags` is pasted in right after the opening brace,
  // so it must be empty or end with a comma: `"virtual":true,` gives
  // `{"virtual":true,"objects":{...}}`. Names are not escaped.
  Version withIndex(const std::string& id, const std::string& flags,
                    const std::vector<std::pair<std::string, std::string>>& objects) const {
    std::string text = "{" + flags + "\"objects\":{";
    for (size_t i = 0; i < objects.size(); ++i) {
      if (i) text += ",";
      text += "\"" + objects[i].first + "\":{\"hash\":\"" + object(objects[i].second) +
              "\",\"size\":" + std::to_string(objects[i].second.size()) + "}";
    }
    text += "}}";
    sandbox.write("game/assets/indexes/" + id + ".json", text);
    Version v;
    v.Assets = id;
    return v;
  }
};

TEST_F(LegacyAssets, VirtualAndResourceLayouts) {
  Version legacy =
      withIndex("legacy", "\"virtual\":true,",
                {{"sounds/a.ogg", "aaa"}, {"lang/en_US.lang", "en"}, {"../../escape.txt", "x"}});
  std::string root =
      prepareLegacyAssets(Context::background(), game(), sandbox.file("run"), legacy);
  EXPECT_EQ(root, game() + "/assets/virtual/legacy");
  EXPECT_EQ(sandbox.read("game/assets/virtual/legacy/sounds/a.ogg"), "aaa");
  EXPECT_EQ(sandbox.read("game/assets/virtual/legacy/lang/en_US.lang"), "en");
  // Two levels up from assets/virtual/legacy is assets, so that is where "../../escape.txt" would
  // land.
  EXPECT_FALSE(std::filesystem::exists(game() + "/assets/escape.txt"));
  EXPECT_FALSE(std::filesystem::exists(sandbox.file("escape.txt")));

  // A copy of the right size stays as it is.
  sandbox.write("game/assets/virtual/legacy/sounds/a.ogg", "AAA");
  prepareLegacyAssets(Context::background(), game(), sandbox.file("run"), legacy);
  EXPECT_EQ(sandbox.read("game/assets/virtual/legacy/sounds/a.ogg"), "AAA");

  // With this flag the copies go to the run folder's resources instead of assets/virtual.
  Version old = withIndex("pre-1.6", "\"map_to_resources\":true,", {{"music/calm1.ogg", "calm"}});
  EXPECT_EQ(prepareLegacyAssets(Context::background(), game(), sandbox.file("run"), old),
            sandbox.file("run/resources"));
  EXPECT_EQ(sandbox.read("run/resources/music/calm1.ogg"), "calm");

  // With neither flag nothing is laid out and the result is an empty string. An index that is
  // absent, as below, gives the same result.
  Version modern = withIndex("5", "", {{"icons/icon.png", "png"}});
  EXPECT_EQ(prepareLegacyAssets(Context::background(), game(), sandbox.file("run"), modern), "");
  EXPECT_FALSE(std::filesystem::exists(game() + "/assets/virtual/5"));
  Version none;
  none.Assets = "absent";
  EXPECT_EQ(prepareLegacyAssets(Context::background(), game(), sandbox.file("run"), none), "");
}

// An index that is a link leading out of the game folder is refused, and the
// legacy copies are written only inside their root: a copy's place held by a
// link, or a folder on the way that is one, never leads outside.
TEST_F(LegacyAssets, PlantedLinksNeverLeadOutOfTheGameFolder) {
  namespace stdfs = std::filesystem;
  // The linked index is valid JSON, so a refusal can only come from where the link leads.
  sandbox.write("outside/index.json", R"({"objects":{}})");
  sandbox.write("outside/victim.ogg", "victim");
  sandbox.mkdir("outside/folder");
  sandbox.mkdir("game/assets/indexes");
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink(sandbox.file("outside/index.json"),
                                       sandbox.file("game/assets/indexes/linked.json")));
  Version linked;
  linked.Assets = "linked";
  EXPECT_FALSE(loadAssetIndex(Context::background(), game(), linked));

  Version legacy = withIndex("legacy", "\"virtual\":true,",
                             {{"sounds/a.ogg", "aaa"}, {"music/b.ogg", "bbb"}, {"c.ogg", "ccc"}});
  // Two different traps: sounds is a real folder whose file is a link, while music is itself a
  // link to a folder outside.
  sandbox.mkdir("game/assets/virtual/legacy/sounds");
  ASSERT_TRUE(qv::testing::makeSymlink(sandbox.file("outside/victim.ogg"),
                                       sandbox.file("game/assets/virtual/legacy/sounds/a.ogg")));
  ASSERT_TRUE(qv::testing::makeSymlink(sandbox.file("outside/folder"),
                                       sandbox.file("game/assets/virtual/legacy/music")));
  prepareLegacyAssets(Context::background(), game(), sandbox.file("run"), legacy);
  EXPECT_EQ(sandbox.read("outside/victim.ogg"), "victim");
  EXPECT_TRUE(stdfs::is_empty(sandbox.file("outside/folder")));
  // The link itself was replaced by a regular copy. Writing through it would have changed
  // victim.ogg instead.
  EXPECT_EQ(sandbox.read("game/assets/virtual/legacy/sounds/a.ogg"), "aaa");
  EXPECT_FALSE(qv::testing::isSymlink(sandbox.file("game/assets/virtual/legacy/sounds/a.ogg")));
  EXPECT_EQ(sandbox.read("game/assets/virtual/legacy/c.ogg"), "ccc");

  // The run folder's resources folder planted as a link out takes nothing.
  Version old = withIndex("pre-1.6", "\"map_to_resources\":true,", {{"music/calm1.ogg", "calm"}});
  sandbox.mkdir("run");
  ASSERT_TRUE(
      qv::testing::makeSymlink(sandbox.file("outside/folder"), sandbox.file("run/resources")));
  prepareLegacyAssets(Context::background(), game(), sandbox.file("run"), old);
  EXPECT_TRUE(stdfs::is_empty(sandbox.file("outside/folder")));
}

TEST_F(LegacyAssets, IndexCacheFollowsSizeAndTime) {
  Version v = withIndex("c", "", {{"a", "1"}});
  AssetIndexCache cache;
  Context ctx = Context::background().with(cache);
  auto first = loadAssetIndex(ctx, game(), v);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->Objects.size(), 1u);
  auto second = loadAssetIndex(ctx, game(), v);
  // Comparing the pointers shows that the same parsed index was handed out again, which equal
  // contents would not prove.
  EXPECT_EQ(second->get(), first->get());
  // The second object makes the index longer, so the change shows in its size even if the
  // timestamp is too coarse to move.
  withIndex("c", "", {{"a", "1"}, {"b", "22"}});
  auto third = loadAssetIndex(ctx, game(), v);
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)->Objects.size(), 2u);

  sandbox.write("game/assets/indexes/bad.json", R"({"objects":[1,2]})");
  Version bad;
  bad.Assets = "bad";
  EXPECT_FALSE(loadAssetIndex(ctx, game(), bad));
  Version escaping;
  // The id becomes part of a file path, so one that climbs out of the indexes folder has to be
  // refused.
  escaping.Assets = "../../../x";
  EXPECT_FALSE(loadAssetIndex(ctx, game(), escaping));
  EXPECT_EQ(assetIndexID(Version{}), "legacy");
  // An empty path means refusal, both for a hash that would climb out and for one too short to
  // give the two-digit folder.
  EXPECT_EQ(assetObjectPath(game(), "../../etc"), "");
  EXPECT_EQ(assetObjectPath(game(), "a"), "");
}

TEST_F(SandboxedTest, TrimCacheDropsOldFilesThenTheOldestUntilWithinTheLimit) {
  auto age = [&](const std::string& rel, std::chrono::hours hoursAgo) {
    std::filesystem::last_write_time(sandbox.file(rel),
                                     std::filesystem::file_time_type::clock::now() - hoursAgo);
  };
  // Twenty fresh files of 10 KiB, file 0 the oldest, and one very old one.
  for (int i = 0; i < 20; ++i) {
    // The files alternate between two folders, so the oldest must be found across the whole tree
    // and not folder by folder.
    std::string rel = "cache/" + std::string(i % 2 ? "img/" : "map/") + std::to_string(i);
    sandbox.write(rel, std::string(10240, 'x'));
    // Ages run from 40 hours for file 0 down to 21 for file 19, far below the 60 days, so only the
    // size limit can remove these.
    age(rel, std::chrono::hours(40 - i));
  }
  sandbox.write("cache/ancient", "old");
  age("cache/ancient", std::chrono::hours(24 * 61));

  // 150 KiB holds exactly fifteen files of 10 KiB. Of the twenty, files 0 to 4 have to go, and a
  // total equal to the limit is allowed to stay.
  TrimCache(sandbox.file("cache"), 150 * 1024, std::chrono::hours(24 * 60));
  EXPECT_FALSE(std::filesystem::exists(sandbox.file("cache/ancient")));
  for (int i = 0; i < 20; ++i) {
    std::string rel = "cache/" + std::string(i % 2 ? "img/" : "map/") + std::to_string(i);
    EXPECT_EQ(std::filesystem::exists(sandbox.file(rel)), i >= 5) << rel;
  }
  TrimCache(sandbox.file("absent"), 0, std::chrono::hours(1));  // nothing to do, no failure
}

TEST_F(SandboxedTest, TrimCacheCarriesOnPastAFolderItCannotRead) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows folders have no permission bits to lock a folder with";
#else
  // Root reads folders whatever their permission bits say, so the locked folder would not be
  // locked.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: every folder is readable";
#endif
  sandbox.write("cache/a-locked/x", "x");
  // Folders are listed in no specified order, so two old files in separate folders make it
  // likelier that one is reached after the locked folder.
  sandbox.write("cache/b/old", "old");
  sandbox.write("cache/z/old", "old");
  for (const char* rel : {"cache/b/old", "cache/z/old"}) {
    std::filesystem::last_write_time(
        sandbox.file(rel),
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 61));
  }
  std::filesystem::permissions(sandbox.file("cache/a-locked"), std::filesystem::perms::none);
  // The limit of 1 MiB is far above these few bytes, so the old files can only go because of their
  // age.
  TrimCache(sandbox.file("cache"), 1 << 20, std::chrono::hours(24 * 60));
  // Access is given back before the checks, so that the folder can be read and deleted again when
  // the sandbox is cleared.
  std::filesystem::permissions(sandbox.file("cache/a-locked"), std::filesystem::perms::owner_all);
  EXPECT_FALSE(std::filesystem::exists(sandbox.file("cache/b/old")));
  EXPECT_FALSE(std::filesystem::exists(sandbox.file("cache/z/old")));
}

}  // namespace
}  // namespace qv
