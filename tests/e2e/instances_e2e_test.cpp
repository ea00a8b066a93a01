// Instances as a player makes them through the page: each loader's instance
// created through the API against the fake loader services, then launched to
// prove it runs; and the instance and settings methods' checks.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_game.hpp"
#include "fake_loaders.hpp"
#include "launcher_fixture.hpp"
#include "support/event_stream.hpp"
#include "support/temp_dir.hpp"
#include "upstream.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using qv::testing::EventStream;
using qv::testing::json;
using qv::testing::LauncherProcess;
using qv::testing::TempDir;

// Starts the launcher in SetUp with 1.20.1 already installed, so test bodies only add answers to
// the running upstream. Events pile up for the whole test, and `seen` is the cursor that keeps one
// step from reading the events of an earlier one.
class InstancesE2E : public qv::testing::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    // Has to come before startLauncher(), which hands the launcher the finished file. The loader
    // rewrites replace the default entries that lead to /elsewhere/.
    writeEndpoints(fake::loaderRewrites(up));
    up.put("/meta/mc/game/version_manifest_v2.json",
           R"({"latest":{"release":"1.20.1","snapshot":"23w31a"},"versions":[
               {"id":"1.20.1","type":"release","url":"https://piston-meta.mojang.com/v1/1.20.1.json",
                "time":"2023-06-12T13:25:51+00:00","releaseTime":"2023-06-12T13:25:51+00:00",
                "sha1":"0000000000000000000000000000000000000000","complianceLevel":1}]})");
    fake::FakeVersionOptions game;
    game.id = "1.20.1";
    ASSERT_TRUE(fake::installFakeVersion(gameDir(), game));
    startLauncher();
  }

  // Waits for the next event of a type after those already looked at.
  json next(const std::string& type, std::string state = "") {
    // Passes over events of the wanted type in another state, so asking for "done" skips "start".
    // An "error" state is returned whatever was asked for, so that a failed task ends the wait and
    // the caller can check its message.
    for (;;) {
      int at = events->waitForEvent(type, seen);
      if (at < 0) {
        ADD_FAILURE() << "no " << type << " event";
        return json();
      }
      // Moves before the state is checked, otherwise a skipped event would be found again forever.
      // The cursor is shared by all types, so events of other types that lie before this one can
      // no longer be found by next().
      seen = static_cast<size_t>(at) + 1;
      json e = events->events()[static_cast<size_t>(at)];
      if (state.empty() || e["data"]["state"] == state || e["data"]["state"] == "error")
        return e["data"];
    }
  }

  // `from` counts events, not lines: one "logs" event carries an array of lines. The cursor is
  // neither used nor moved.
  std::vector<std::string> logLinesSince(size_t from) {
    std::vector<std::string> lines;
    auto all = events->events();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i]["type"] != "logs") continue;
      for (const auto& l : all[i]["data"]) lines.push_back(l);
    }
    return lines;
  }

  size_t seen = 0;
};

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(InstancesE2E, EachLoadersInstanceIsCreatedAndRuns) {
  fake::serveFabricLike(up, "fabric", "1.20.1", {"0.16.10", "0.16.9"});
  fake::serveFabricLike(up, "quilt", "1.20.1", {"0.27.1"}, /*stableKeys=*/false);
  fake::ForgeInstaller forge;
  fake::serveForgeInstaller(up, forge);
  // 47.1.0 is listed first, yet the check at the end expects 47.2.0 for "Forged", so taking the
  // first entry would fail here.
  fake::serveForgeCatalogue(up, "1.20.1", {"1.20.1-47.1.0", forge.version}, "47.2.0");
  fake::ForgeInstaller neo;
  // Uses the same fake installer type as Forge, which is why the table below expects the "loader
  // forge" line for NeoForge too.
  neo.loader = "neoforge";
  neo.version = "1.20.1-47.1.106";
  fake::serveForgeInstaller(up, neo);
  fake::serveNeoForgeCatalogue(up, "forge", {neo.version});
  ASSERT_EQ(launcher->call("addOffline", R"({"name":"Steve"})").count("error"), 0u);

  // An empty name leaves the id to the launcher: the last case ends up as "1.20.1-NeoForge", while
  // its task label shows only "1.20.1".
  struct Case {
    const char* loader;
    const char* name;
    const char* loaderLine;  // what the loader's main class prints first; empty for vanilla
  } cases[] = {
      {"", "Plain", ""},
      {"fabric", "Fab", "[fakegame] loader fabric"},
      {"quilt", "Quilted 1", "[fakegame] loader quilt"},
      {"forge", "Forged", "[fakegame] loader forge"},
      {"neoforge", "", "[fakegame] loader forge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loader);
    // The empty loaderVersion leaves the choice of the loader's version to the launcher.
    json body = {{"game", "1.20.1"}, {"loader", c.loader}, {"loaderVersion", ""}, {"name", c.name}};
    json reply = launcher->call("createInstance", body.dump());
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    // The previous round ended with next("exit"), which put the cursor behind that launch's task
    // events, so this "start" belongs to the install.
    json start = next("task", "start");
    EXPECT_EQ(start["label"], std::string("安装 ") + (*c.name ? c.name : "1.20.1"));
    json done = next("task", "done");
    ASSERT_EQ(done["state"], "done") << done.dump();
    // Searched from 0 because the event may lie before the "done" that the cursor has already
    // passed. From the second round on this finds an older install first, so the loop runs to the
    // end and keeps the last id. A negative result becomes a huge index, the loop does not run,
    // and the empty id fails the check.
    size_t installedAt = static_cast<size_t>(events->waitForEvent("installed", 0));
    std::string id;
    for (auto all = events->events(); installedAt < all.size(); ++installedAt) {
      if (all[installedAt]["type"] == "installed") id = all[installedAt]["data"];
    }
    EXPECT_EQ(id, *c.name ? c.name : "1.20.1-NeoForge");
    json state = launcher->call("state")["result"];
    EXPECT_EQ(state["config"]["selected"], id);

    // The new instance's id is its folder: a launch of it runs the fake game
    // through the loader's main class.
    size_t from = events->events().size();
    json launch = launcher->call("launch", json{{"id", id}}.dump());
    ASSERT_TRUE(launch.contains("result")) << launch.dump();
    json exit = next("exit");
    EXPECT_EQ(exit["code"], 0) << exit.dump();
    EXPECT_EQ(exit["id"], id);
    // `from` was taken just before the launch. Every round prints the same main line, so lines of
    // an earlier round would otherwise satisfy these checks.
    auto lines = logLinesSince(from);
    EXPECT_TRUE(has(lines, "[fakegame] main net.minecraft.client.main.Main"));
    if (*c.loaderLine) {
      EXPECT_TRUE(has(lines, c.loaderLine)) << ::testing::PrintToString(lines);
    }
  }
  // Quilt's list had no stable keys: its first entry was installed.
  json list = launcher->call("state")["result"]["instances"];
  // Without this flag the loop would pass silently if the instance were absent from the list.
  bool foundQuilt = false;
  for (const auto& inst : list) {
    if (inst["id"] == "Quilted 1") {
      foundQuilt = true;
      EXPECT_EQ(inst["loader"], "quilt");
      EXPECT_EQ(inst["loaderVersion"], "0.27.1");
    }
    if (inst["id"] == "Forged") {
      EXPECT_EQ(inst["loaderVersion"], "47.2.0");
    }
  }
  EXPECT_TRUE(foundQuilt);
}

// Input that is refused at once gives an "error" in the reply. A failure inside the task gives a
// "result" first and its message later in a task event. The steps build on each other: "Fab" is
// installed, blocks a duplicate and the deletion of its base, and is then renamed, selected and
// deleted.
TEST_F(InstancesE2E, InstanceMethodsCheckTheirInput) {
  EXPECT_EQ(launcher->call("createInstance", R"({"name":"x"})")["error"], "请选择游戏版本");
  EXPECT_EQ(launcher->call("loaderVersions", R"({"loader":"rift","game":"1.20.1"})")["error"],
            "暂不支持 rift 加载器");
  EXPECT_EQ(launcher->call("versions")["result"]["latest"]["release"], "1.20.1");
  fake::serveFabricLike(up, "fabric", "1.20.1", {"0.16.10"});
  // The capitalised keys are deliberate input: they must be accepted like the lower-case ones used
  // above.
  json lv = launcher->call("loaderVersions", R"({"Loader":"fabric","Game":"1.20.1"})");
  EXPECT_EQ(lv["result"], json::parse(R"([{"version":"0.16.10","stable":true}])")) << lv.dump();

  // A slow install keeps the runner busy for a second request.
  up.fault("/fabric-meta/", fake::Fault{.latency = 800ms});
  ASSERT_TRUE(
      launcher->call("createInstance", R"({"game":"1.20.1","loader":"fabric","name":"Fab"})")
          .contains("result"));
  // The message names the install that is running, not the instance this request asked for.
  EXPECT_EQ(launcher->call("createInstance", R"({"game":"1.20.1"})")["error"],
            "正在安装 Fab，请稍候");
  // Nor is the version it builds on deleted under it.
  EXPECT_EQ(launcher->call("deleteInstance", R"({"id":"1.20.1"})")["error"],
            "正在安装 Fab，请稍候");
  // Both refusals above need the install to be still running; everything below needs it finished,
  // since "Fab" must exist.
  ASSERT_EQ(next("task", "done")["state"], "done");
  up.clearFaults();
  // The same name again fails inside the task, before any download.
  ASSERT_TRUE(
      launcher->call("createInstance", R"({"game":"1.20.1","name":"Fab"})").contains("result"));
  EXPECT_EQ(next("task", "done")["error"], "已存在名为「Fab」的实例");
  ASSERT_TRUE(launcher->call("createInstance", R"({"game":"1.20.1","name":"Bad/Name"})")
                  .contains("result"));
  EXPECT_EQ(next("task", "done")["error"], "实例名不能包含 \\ / : * ? \" < > |");

  // None of these is a plain folder name: they are empty, point at the folder itself or its
  // parent, or contain a separator.
  for (const char* id : {"..", ".", "", "a/b", "..\\\\x"}) {
    EXPECT_EQ(launcher->call("deleteInstance", json{{"id", id}}.dump())["error"], "无效实例") << id;
  }
  EXPECT_EQ(launcher->call("deleteInstance", R"({"id":"1.20.1"})")["error"],
            "「Fab」依赖这个版本，请先删除它");

  // Names are trimmed before the check, so two spaces count as empty. In the next call " 我的整合 " is
  // stored without its outer spaces.
  EXPECT_EQ(launcher->call("renameInstance", R"({"id":"Fab","name":"  "})")["error"],
            "名字不能为空");
  EXPECT_TRUE(
      launcher->call("renameInstance", R"({"id":"Fab","name":" 我的整合 "})")["result"].is_null());
  // Still addressed as "Fab" after the rename: only the shown name changes, while the id and the
  // folder stay.
  EXPECT_TRUE(launcher->call("select", R"({"id":"Fab"})")["result"].is_null());
  json state = launcher->call("state")["result"];
  EXPECT_EQ(state["config"]["selected"], "Fab");
  EXPECT_EQ(state["instances"][0]["name"], "我的整合");

  // Deleting the selected instance clears the choice; the snapshot picks another.
  json after = launcher->call("deleteInstance", R"({"id":"Fab"})");
  ASSERT_TRUE(after.contains("result")) << after.dump();
  EXPECT_EQ(after["result"]["config"]["selected"], "1.20.1");
  EXPECT_FALSE(std::filesystem::exists(gameDir() + "/versions/Fab"));
  EXPECT_TRUE(std::filesystem::exists(gameDir() + "/versions/1.20.1/1.20.1.json"));
}

TEST_F(InstancesE2E, SettingsAndOpening) {
  // A value out of range falls back to 64 instead of being cut to the nearest limit: 300 gives 64,
  // not 256. The row with 12 has to stay last, because the checks below expect 12 to be kept.
  struct Case {
    const char* body;
    int threads;
  } cases[] = {{R"({"threads":0})", 64},
               {R"({"threads":300})", 64},
               {R"({"threads":256})", 256},
               {R"({"threads":12})", 12}};
  for (const auto& c : cases) {
    json r = launcher->call("setConfig", c.body);
    EXPECT_EQ(r["result"]["threads"], c.threads) << c.body << r.dump();
  }
  // Only the keys given are changed and an unknown one is ignored. The source still comes from the
  // config.json that writeEndpoints() wrote.
  json themed = launcher->call("setConfig", R"({"theme":"black","unknownKey":1})")["result"];
  EXPECT_EQ(themed["theme"], "black");
  EXPECT_EQ(themed["threads"], 12);
  EXPECT_EQ(themed["source"], "official");
  EXPECT_TRUE(launcher->call("setConfig", "5").contains("error"));
  EXPECT_EQ(launcher->call("setConfig", R"({"threads":"many"})")["error"],
            "设置项 threads 的值类型不对");
  json cfg = launcher->call("state")["result"]["config"];
  // The refused "many" left the earlier value in place.
  EXPECT_EQ(cfg["threads"], 12);
  std::ifstream saved(dir.file("config.json"));
  EXPECT_EQ(json::parse(saved)["theme"], "black");

  EXPECT_TRUE(launcher->call("javaList")["result"].is_array());
  EXPECT_EQ(launcher->call("open", R"({"what":"url","id":"http://example.com/"})")["error"],
            "没有可打开的内容");
  EXPECT_EQ(launcher->call("open", R"({"what":"report"})")["error"], "没有可打开的内容");
  EXPECT_EQ(launcher->call("open", R"({"what":"instance","id":"../.."})")["error"],
            "没有可打开的内容");
  EXPECT_EQ(launcher->call("open", R"({"what":"nothing"})")["error"], "没有可打开的内容");
  EXPECT_TRUE(
      launcher->call("open", R"({"what":"url","id":"https://example.com/a"})")["result"].is_null());
  EXPECT_TRUE(launcher->call("open", R"({"what":"mods","id":"1.20.1"})")["result"].is_null());
  EXPECT_TRUE(std::filesystem::is_directory(gameDir() + "/versions/1.20.1/mods"));
  // Both requests end up in the same file, so each is searched for within the text instead of
  // being compared with all of it.
  for (const char* asked : {"https://example.com/a", "versions/1.20.1/mods"}) {
    std::string opened = openedWith(asked);
    EXPECT_NE(opened.find(asked), std::string::npos) << opened;
  }
}

}  // namespace
}  // namespace qv
