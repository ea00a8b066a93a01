/*
 * Drives the App object through its route table, with no socket in between: a test plants instance
 * documents or accounts in a temporary tree, calls a method by name and compares the JSON that
 * comes back. The game folder is set inside that same tree, so the planted files are what the
 * methods find. A failed method becomes an object with an error text, so one equality check covers
 * both outcomes. A launch that passes its first checks reports its result later as a task event,
 * so that test also listens on an event queue.
 */
#include <gtest/gtest.h>

#include "core/json_text.hpp"
#include "core/params.hpp"
#include "core/version.hpp"
#include "service/app.hpp"
#include "service/state.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using qv::testing::ScopedEnv;
using qv::testing::TempDir;

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = App::New(dir.file("data"), dir.path(), App::Startup::Skip);
    app->store().Update([&](Config& c) { c.GameDir = dir.file("game"); });
  }

  // A minimal instance document with the launcher's own record.
  void instance(const std::string& id, const std::string& meta) {
    // The id serves as folder name, file name and id field, and meta is pasted in unquoted, so it
    // must itself be valid JSON: instance("plain", "{}") writes versions/plain/plain.json with an
    // empty record.
    dir.write(
        "game/versions/" + id + "/" + id + ".json",
        R"({"id":")" + id +
            R"(","mainClass":"net.minecraft.client.main.Main","type":"release","quillaven":)" +
            meta + "}");
  }

  json call(const std::string& method, const std::string& body = "{}") {
    const Handler* h = app->route(method);
    if (!h) return "no such method";
    auto r = (*h)(Context::background(), body);
    return r ? *r : json{{"error", r.error().text()}};
  }

  // Declaration order matters: the variable and the app both use paths inside dir, and members are
  // destroyed in reverse, so the app goes before its folder does.
  TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
  std::unique_ptr<App> app;
};

TEST_F(StateTest, FreshFolderGivesNullListsAndNoSelection) {
  json s = call("state");
  // The order of the keys is checked too, and it is not alphabetical, so the reply has to keep
  // insertion order.
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"version", "config", "accounts", "instances", "running",
                                      "busy", "memTotal", "memFree", "autoMem", "autoMemModded",
                                      "diagnosis", "dataDir", "autoSource", "wrappers"}));
  EXPECT_EQ(s["version"], std::string(kVersion));
  EXPECT_TRUE(s["accounts"].is_null());
  EXPECT_TRUE(s["instances"].is_null());
  EXPECT_TRUE(s["diagnosis"].is_null());
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["busy"], "");
  EXPECT_EQ(s["config"]["selected"], "");
  EXPECT_EQ(s["config"]["account"], "");
  EXPECT_GT(s["memTotal"].get<int64_t>(), 0);
  EXPECT_GT(s["autoMemModded"].get<int64_t>(), 0);
}

TEST_F(StateTest, InstancesByRecencyFirstSelectionPersistedSecretsHidden) {
  // The expected first entry has the smaller lastPlayed, 100 against 400, and wins through its
  // created time of 500; sorting by lastPlayed alone would fail here.
  instance("older", R"({"lastPlayed":400,"name":"旧的"})");
  instance("newer", R"({"lastPlayed":100,"created":500})");
  instance("plain", "{}");
  // A document that does not parse must be left out of the list without failing the whole call.
  dir.write("game/versions/broken/broken.json", "{not json");
  Account ms{.ID = "p1",
             .Name = "Notch",
             .Type = "msa",
             .Token = "secret-token",
             .Refresh = "secret-refresh"};
  app->accounts().Put(ms);

  json s = call("state");
  ASSERT_TRUE(s["instances"].is_array());
  std::vector<std::string> ids;
  for (auto& v : s["instances"]) ids.push_back(v["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"newer", "older", "plain"}));
  EXPECT_EQ(s["instances"][1]["name"], "旧的");
  EXPECT_EQ(s["instances"][2]["name"], "plain");
  // Asking for the state also changes it: with nothing selected, the first instance and the
  // account are chosen, and the choice is written to disk, as the last check shows.
  EXPECT_EQ(s["config"]["selected"], "newer");
  EXPECT_EQ(s["config"]["account"], "p1");
  EXPECT_EQ(s["accounts"], (json::array({json{{"id", "p1"}, {"name", "Notch"}, {"type", "msa"}}})));
  // Both tokens contain this word, so searching the whole encoded reply finds a leak under any
  // key.
  EXPECT_EQ(encodeJSON(s).find("secret"), std::string::npos);
  EXPECT_NE(dir.read("data/config.json").find("\"selected\": \"newer\""), std::string::npos);
}

TEST_F(StateTest, RunFolderFollowsIsolation) {
  app->store().Update([](Config& c) { c.Isolation = false; });
  instance("own", R"({"isolated":true})");
  instance("shared", "{}");
  dir.write("game/versions/own/mods/a.jar", "x");
  dir.write("game/versions/own/mods/b.jar", "x");
  dir.write("game/mods/c.jar", "x");
  // The instance's own isolated flag wins over the global setting, which is off here.
  EXPECT_EQ(runDir(*app, "own"), dir.file("game/versions/own"));
  EXPECT_EQ(runDir(*app, "shared"), dir.file("game"));
  json s = call("state");
  for (auto& v : s["instances"]) EXPECT_EQ(v["mods"], v["id"] == "own" ? 2 : 1) << v["id"];
}

TEST_F(StateTest, LaunchChecksComeFirst) {
  EXPECT_EQ(call("launch"), (json{{"error", "还没有实例，先去实例库新建一个吧"}}));
  // There is still no instance at this point, so the different answer shows that a given id is
  // validated before it is looked up.
  for (const char* bad :
       {R"({"id":"../x"})", R"({"id":"/etc"})", R"({"id":".."})", R"({"id":"a\\b"})"}) {
    EXPECT_EQ(call("launch", bad), (json{{"error", "无效实例"}})) << bad;
  }
  instance("a", "{}");
  EXPECT_EQ(call("launch", R"({"id":"a"})"), (json{{"error", "请先添加一个账户"}}));
  EXPECT_EQ(app->busy(), "");
  EXPECT_TRUE(call("cancel").is_null());
  EXPECT_TRUE(call("kill").is_null());
  EXPECT_TRUE(call("logs").is_null());
}

TEST_F(StateTest, AnUnreadableMicrosoftTokenNeedsANewSignIn) {
  // The key that sealed the tokens is gone: both read back empty, and the
  // expiry still lies ahead. The game must not start with an empty token.
  instance("a", "{}");
  app->accounts().Put(
      Account{.ID = "p1", .Name = "Notch", .Type = "msa", .Expires = INT64_MAX / 2});
  app->store().Update([](Config& c) { c.Account = "p1"; });
  // Subscribing comes before the launch, since a quick failure could otherwise be announced before
  // anyone listens.
  auto queue = app->subscribe();
  ASSERT_TRUE(call("launch", R"({"id":"a"})").is_null());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  json end;
  // Ends at the first task event that is not a start. If 30 seconds pass without one, end stays
  // null and the checks below fail instead of hanging.
  while (end.is_null() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& text : queue->takeAll(std::chrono::milliseconds(100))) {
      json ev = parseJSON(*text);
      if (ev["type"] == "task" && ev["data"]["state"] != "start") end = ev["data"];
    }
  }
  EXPECT_EQ(end["state"], "error");
  EXPECT_EQ(end["error"], "登录已失效，请重新登录微软账户");
  EXPECT_FALSE(app->runningGame());
}

}  // namespace
}  // namespace qv
