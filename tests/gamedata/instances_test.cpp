#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <latch>
#include <thread>

#include "core/json_text.hpp"
#include "files/routines.hpp"
#include "gamedata/instances.hpp"
#include "support/file_times.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using testing::SandboxedTest;

class Instances : public SandboxedTest {
 protected:
  std::string game() const { return sandbox.path(); }
  std::string put(const std::string& id, const std::string& text) const {
    return sandbox.write("versions/" + id + "/" + id + ".json", text);
  }
  static void setMtime(const std::string& file, int64_t sec) {
    ASSERT_TRUE(qv::testing::setModified(file, atSecond(sec))) << file;
  }
  static std::filesystem::file_time_type atSecond(int64_t sec) {
    return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(sec)));
  }

  // This test's own caches and writer locks, as the service hands down its own.
  InstanceSummaries summaries;
  ContentCounts counts;
  Context ctx = Context::background().with(summaries).with(counts);
};

TEST_F(Instances, OwnSettingsReadWriteAndMergeOverTheGlobalOnes) {
  put("a", R"({"id":"a","quillaven":{"name":"A","memoryMB":0,"jvmArgs":"","javaPath":"/jdk",
      "env":{"B":"2","A":"1"},"wrapper":["mangohud","--dlsym"],"width":1280}})");
  auto v = LoadVersion(game(), "a");
  ASSERT_TRUE(v && v->QV) << (v ? "" : v.error().text());
  const InstanceSettings& s = v->QV->settings;
  EXPECT_FALSE(s.MemoryMB);  // 0 follows the global setting
  EXPECT_EQ(s.JvmArgs, "");  // an empty text is a value of its own
  EXPECT_EQ(s.env, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(s.wrapper, (std::vector<std::string>{"mangohud", "--dlsym"}));
  EXPECT_FALSE(s.Height);

  Config global;
  global.MemoryMB = 4096;
  global.JvmArgs = "-Dg=1";
  global.Height = 600;
  EffectiveSettings eff = effectiveSettings(global, s);
  EXPECT_EQ(eff.merged.JavaMode, "manual");
  EXPECT_EQ(eff.merged.JavaPath, "/jdk");
  EXPECT_EQ(eff.merged.MemoryMB, 4096);
  EXPECT_EQ(eff.merged.JvmArgs, "");
  EXPECT_EQ(eff.merged.Width, 1280);
  EXPECT_EQ(eff.merged.Height, 600);

  // Written back unchanged by a stamp that touches something else; 0 is left out.
  stampMeta(ctx, game(), "a", [](InstanceMeta& m) { m.PlayTime = 5; });
  json qv = (*readJSON(sandbox.file("versions/a/a.json"), kVersionDocumentCap))["quillaven"];
  EXPECT_FALSE(qv.contains("memoryMB"));
  EXPECT_EQ(qv["jvmArgs"], "");
  EXPECT_EQ(qv["env"], json({{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(qv["wrapper"], json({"mangohud", "--dlsym"}));
  EXPECT_EQ(qv["width"], 1280);

  // A wrapper that is no argument vector is the document's type error.
  put("b", R"({"id":"b","quillaven":{"wrapper":"gamemoderun %command%"}})");
  EXPECT_FALSE(LoadVersion(game(), "b"));
}

TEST_F(Instances, StampMetaKeepsUnknownKeysAndSortsThem) {
  std::string file = put("pack", R"({"zeta":{"b":1,"a":[1,2]},"id":"pack","Alpha":true,
      "quillaven":{"name":"旧名","playTime":30,"future":"x"},"mainClass":"M"})");
  stampMeta(ctx, game(), "pack", [](InstanceMeta& m) {
    EXPECT_EQ(m.Name, "旧名");
    EXPECT_EQ(m.PlayTime, 30);
    EXPECT_GT(m.Created, 1600000000);  // stamped when missing
    m.Name = "新名";
    m.LastPlay = 1700000000;
  });
  auto doc = readJSON(file, kVersionDocumentCap);
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "id", "mainClass", "quillaven", "zeta"}));
  // Nested values stay as they were, member order included.
  EXPECT_EQ(encodeJSON((*doc)["zeta"]), R"({"b":1,"a":[1,2]})");
  const json& qv = (*doc)["quillaven"];
  EXPECT_EQ(qv["name"], "新名");
  EXPECT_EQ(qv["lastPlayed"], 1700000000);
  EXPECT_EQ(qv["playTime"], 30);
  // Keys of the record it does not know are per-instance choices kept elsewhere.
  EXPECT_EQ(qv["future"], "x");
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  // Written with two-space indentation.
  EXPECT_NE(sandbox.read("versions/pack/pack.json").find("\n  \"Alpha\": true"), std::string::npos);
}

TEST_F(Instances, StampMetaLeavesUnreadableDocumentsAlone) {
  std::string file = put("bad", "[1,2,3]");
  bool called = false;
  stampMeta(ctx, game(), "bad", [&](InstanceMeta&) { called = true; });
  stampMeta(ctx, game(), "missing", [&](InstanceMeta&) { called = true; });
  stampMeta(ctx, game(), "../bad", [&](InstanceMeta&) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_EQ(sandbox.read("versions/bad/bad.json"), "[1,2,3]");
  EXPECT_FALSE(std::filesystem::exists(game() + "/versions/missing"));
}

// A settings save and the play-time stamp at a game's exit rewrite the same
// document at the same time; each must see the other's last write.
TEST_F(Instances, ConcurrentStampsOfOneInstanceAllLand) {
  put("both", R"({"id":"both","quillaven":{"name":"B"}})");
  constexpr int kEach = 40;
  std::latch start(2);
  auto writer = [&](auto change) {
    start.arrive_and_wait();
    for (int i = 0; i < kEach; ++i) stampMeta(ctx, game(), "both", change);
  };
  std::thread played(writer, [](InstanceMeta& m) { m.PlayTime += 1; });
  std::thread settings(
      writer, [](InstanceMeta& m) { m.settings.MemoryMB = m.settings.MemoryMB.value_or(0) + 1; });
  played.join();
  settings.join();
  auto v = LoadVersion(game(), "both");
  ASSERT_TRUE(v && v->QV);
  EXPECT_EQ(v->QV->PlayTime, kEach);
  EXPECT_EQ(v->QV->settings.MemoryMB, kEach);
  EXPECT_EQ(v->QV->Name, "B");
}

// A version document planted as a link leading out of the game folder, or
// behind a folder that is one, is neither read, listed nor written through;
// a link that stays inside is followed.
TEST_F(Instances, VersionDocumentsBehindLinksOutOfTheGameFolder) {
  const std::string outsideDoc = R"({"id":"x","mainClass":"Outside"})";
  sandbox.write("outside/x.json", outsideDoc);
  sandbox.write("outside/x/x.json", outsideDoc);
  sandbox.write("game/versions/real/real.json", R"({"id":"real","mainClass":"Inside"})");
  struct Case {
    const char* id;
    std::string target;  // what versions/<id>/<id>.json or versions/<id> links to
    bool wholeFolder;
    bool inside;
  } cases[] = {
      {"abs", sandbox.file("outside/x.json"), false, false},
      {"up", "../../../outside/x.json", false, false},
      {"dir", sandbox.file("outside/x"), true, false},
      {"updir", "../../outside/x", true, false},
      {"near", "../real/real.json", false, true},
  };
  const std::string game = sandbox.file("game");
  QV_REQUIRE_SYMLINKS();
  for (const auto& c : cases) {
    std::string id = c.id;
    if (c.wholeFolder) {
      ASSERT_TRUE(qv::testing::makeSymlink(c.target, sandbox.file("game/versions/" + id)));
    } else {
      sandbox.mkdir("game/versions/" + id);
      ASSERT_TRUE(qv::testing::makeSymlink(
          c.target, sandbox.file("game/versions/" + id + "/" + id + ".json")));
    }
  }
  auto listed = InstanceIDs(game);
  for (const auto& c : cases) {
    std::string id = c.id;
    EXPECT_EQ(std::count(listed.begin(), listed.end(), id), c.inside ? 1 : 0) << id;
    auto v = LoadVersion(game, id);
    EXPECT_EQ(v.has_value(), c.inside) << id;
    if (c.inside) {
      EXPECT_EQ(v->MainClass, "Inside");
      continue;
    }
    EXPECT_FALSE(readRecord(game, id)) << id;
    stampMeta(ctx, game, id, [](InstanceMeta& m) { m.Name = "stamped"; });
    Version mine;
    mine.ID = id;
    mine.MainClass = "Mine";
    Status saved = SaveVersion(ctx, game, mine);
    // A link in the document's place is replaced by the document; a folder
    // that leads out takes nothing.
    EXPECT_EQ(saved.has_value(), !c.wholeFolder) << id;
    if (saved) {
      EXPECT_EQ(LoadVersion(game, id)->MainClass, "Mine") << id;
    }
    EXPECT_EQ(sandbox.read("outside/x.json"), outsideDoc) << id;
    EXPECT_EQ(sandbox.read("outside/x/x.json"), outsideDoc) << id;
  }
}

TEST_F(Instances, InfoSummarisesTheChain) {
  put("1.20.1",
      R"({"javaVersion":{"majorVersion":17},"mainClass":"net.minecraft.client.main.Main"})");
  put("fab", R"({"inheritsFrom":"1.20.1","libraries":[{"name":"net.fabricmc:fabric-loader:0.15.0"}],
      "quillaven":{"name":"我的","isolated":true}})");
  put("old", R"({"id":"old"})");
  put("orphan", R"({"inheritsFrom":"1.12.2"})");

  auto fab = Info(ctx, game(), "fab");
  ASSERT_TRUE(fab) << fab.error().text();
  EXPECT_EQ(fab->ID, "fab");
  EXPECT_EQ(fab->Game, "1.20.1");
  EXPECT_EQ(fab->Loader, "fabric");
  EXPECT_EQ(fab->Java, 17);
  ASSERT_TRUE(fab->QV);
  EXPECT_EQ(fab->QV->Name, "我的");
  EXPECT_TRUE(fab->Isolated);

  auto old = Info(ctx, game(), "old");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->Java, 8);
  EXPECT_FALSE(old->QV);

  auto orphan = Info(ctx, game(), "orphan");
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->Java, 0);
  EXPECT_EQ(orphan->Loader, "");
  EXPECT_EQ(orphan->Game, "1.12.2");

  auto none = Info(ctx, game(), "none");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().isNotFound());
}

TEST_F(Instances, InfoIsCachedUntilADocumentOfTheChainChanges) {
  std::string parent = put("base", R"({"javaVersion":{"majorVersion":17}})");
  std::string child = put("kid", R"({"inheritsFrom":"base","quillaven":{"name":"aa"}})");
  setMtime(parent, 1700000000);
  setMtime(child, 1700000000);
  ASSERT_EQ(Info(ctx, game(), "kid")->QV->Name, "aa");

  // Same size and time: the change goes unseen, the summary comes from the cache.
  put("kid", R"({"inheritsFrom":"base","quillaven":{"name":"bb"}})");
  setMtime(child, 1700000000);
  put("base", R"({"javaVersion":{"majorVersion":21}})");
  setMtime(parent, 1700000000);
  EXPECT_EQ(Info(ctx, game(), "kid")->QV->Name, "aa");
  EXPECT_EQ(Info(ctx, game(), "kid")->Java, 17);

  // Touching the parent rebuilds it.
  setMtime(parent, 1700000100);
  auto fresh = Info(ctx, game(), "kid");
  EXPECT_EQ(fresh->QV->Name, "bb");
  EXPECT_EQ(fresh->Java, 21);

  // So does forgetting it, which SaveVersion and stampMeta do.
  put("kid", R"({"inheritsFrom":"base","quillaven":{"name":"cc"}})");
  setMtime(child, 1700000000);
  EXPECT_EQ(Info(ctx, game(), "kid")->QV->Name, "bb");
  ForgetInfo(ctx, game(), "kid");
  EXPECT_EQ(Info(ctx, game(), "kid")->QV->Name, "cc");
  stampMeta(ctx, game(), "kid", [](InstanceMeta& m) { m.Name = "dd"; });
  EXPECT_EQ(Info(ctx, game(), "kid")->QV->Name, "dd");
  Version v = *LoadVersion(game(), "kid");
  v.QV->Name = "ee";
  ASSERT_TRUE(SaveVersion(ctx, game(), v));
  setMtime(child, 1700000000);
  EXPECT_EQ(Info(ctx, game(), "kid")->QV->Name, "ee");
}

TEST_F(Instances, CountContentByKind) {
  std::string run = sandbox.mkdir("run");
  for (const char* f : {"mods/a.jar", "mods/b.JAR", "mods/c.jar.disabled", "resourcepacks/x.zip",
                        "shaderpacks/s.zip", "shaderpacks/t.zip"}) {
    sandbox.write(std::string("run/") + f, "x");
  }
  sandbox.mkdir("run/resourcepacks/folder-pack");
  EXPECT_EQ(CountContent(ctx, run, "mod"), 2);
  EXPECT_EQ(CountContent(ctx, run, "resourcepack"), 2);
  EXPECT_EQ(CountContent(ctx, run, "shader"), 2);
  EXPECT_EQ(CountContent(ctx, run, "datapack"), 0);
  EXPECT_EQ(CountContent(ctx, run, "other"), 3);  // the mods folder, every entry

  // A new entry changes the folder's time and so the count.
  auto before = std::filesystem::last_write_time(run + "/mods");
  sandbox.write("run/mods/d.jar", "x");
  ASSERT_TRUE(qv::testing::setModified(run + "/mods", before + std::chrono::seconds(5)));
  EXPECT_EQ(CountContent(ctx, run, "mod"), 3);
}

}  // namespace
}  // namespace qv
