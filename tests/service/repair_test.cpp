// The one-click repairs through the service, against loopback fakes of
// Mojang's hosts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "downloads/sources.hpp"
#include "gamedata/instances.hpp"
#include "gamedata/version.hpp"
#include "java/discovery.hpp"
#include "launch/diagnosis.hpp"
#include "platform/crypto.hpp"
#include "platform/host_facts.hpp"
#include "service/app.hpp"
#include "service/repairs.hpp"
#include "service/state.hpp"
#include "support/java_home.hpp"
#include "support/service_fixture.hpp"
#include "upstream.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using qv::testing::ScopedEnv;

// Checks the number rules behind the repairs on their own, then drives each repair through the fix
// method of a service whose selected instance "a" has just ended with a diagnosis. Memory and
// disable repairs have taken effect when fix returns; java, verify and dep repairs run as a
// background task, so fix returning null only means the task started and its outcome comes through
// the events. A repair that works announces "fixed" and clears the diagnosis, and one that is
// refused or fails leaves it in place.
TEST(RepairRules, JavaMajorFromTheFirstWord) {
  // Leading blanks and a plus sign are accepted and reading stops at the first other character, so
  // "8 (推荐)" gives 8. No digits, or a number too big for an int, gives 0, while "-8" comes through
  // as a negative number.
  const std::pair<const char*, int> cases[] = {
      {"17", 17}, {"  21", 21}, {"8 (推荐)", 8}, {"17abc", 17}, {"+16", 16},
      {"abc", 0}, {"", 0},      {"0", 0},        {"-8", -8},    {"99999999999", 0}};
  for (const auto& [arg, major] : cases) EXPECT_EQ(repairJavaMajor(arg), major) << arg;
}

TEST(RepairRules, MemoryGrowsBy2048CappedBelowTheMachine) {
  struct Case {
    int current, autoModded;
    int64_t total;
    int want;
  };
  // A current value of 0 means automatic, so the step starts from autoModded: 3072 + 2048 = 5120.
  // Otherwise it starts from the current value: 4096 + 2048 = 6144, which a machine of 6144 MB
  // cuts to 4608, three quarters of its memory.
  const Case cases[] = {
      {4096, 3072, 8192, 6144}, {4096, 3072, 6144, 4608}, {0, 3072, 16384, 5120},
      {4096, 3072, 1536, 6144},  // a machine that small says nothing to cap by
      {4096, 3072, 0, 6144},     // unknown memory
  };
  for (const Case& c : cases)
    EXPECT_EQ(memoryAfterRepair(c.current, c.autoModded, c.total), c.want) << c.total;
}

class RepairTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(up.start());
    // The rewrites are in place before the service starts, so it can't reach the real hosts in
    // between.
    endpoints.emplace(json{
        {"https://piston-meta.mojang.com/", up.url("/meta/")},
        {"https://piston-data.mojang.com/", up.url("/data/")},
        {"https://bmclapi2.bangbang93.com/", up.url("/mirror/")},
    });
    // Java mode starts as manual so that a java repair's switch to auto can be seen.
    sandbox.write("data/config.json",
                  R"({"source":"official","threads":4,"javaMode":"manual","gameDir":")" +
                      sandbox.file("game") + R"(","selected":"a"})");
    sandbox.write("game/versions/a/a.json",
                  R"({"id":"a","mainClass":"net.minecraft.client.main.Main"})");
    startService();
    // Every test begins with a diagnosis on show, which is what diagnosed() then watches being
    // kept or cleared.
    app->gameEnded({}, std::make_shared<Diagnosis>(Diagnosis{.Title = "崩溃了"}));
  }

  json fix(const json& params) { return call("fix", params); }
  bool diagnosed() { return app->runState().lastDx != nullptr; }

  // A runtime component of the fake Mojang: one executable and its release file.
  void publishRuntime(const std::string& component, const std::string& version) {
    // Serves the body and returns its download entry. Size and SHA-1 come from the very bytes
    // served, so the integrity check passes.
    auto raw = [&](const std::string& rel, const std::string& body) {
      up.put("/data/" + rel, body);
      return nlohmann::json{{"raw",
                             {{"url", "https://piston-data.mojang.com/" + rel},
                              {"sha1", crypto::sha1Hex(body)},
                              {"size", body.size()}}}};
    };
    nlohmann::json files = {
        {"bin", {{"type", "directory"}}},
        {testing::javaRel(),
         {{"type", "file"},
          {"executable", true},
          {"downloads", raw(component + "/java", "#!/bin/sh\n")}}},
        {"release",
         {{"type", "file"},
          {"downloads",
           raw(component + "/release", "JAVA_VERSION=\"" + version + "\"\nOS_ARCH=\"amd64\"\n")}}}};
    // Dumped once and used twice: the index carries the hash of exactly this text, so serving
    // another rendering of it would not match.
    std::string manifest = nlohmann::json{{"files", files}}.dump();
    up.put("/meta/manifests/" + component + ".json", manifest);
    nlohmann::json index;
    // Keyed by the running machine's own runtime key, so the fake offers a runtime wherever the
    // test runs.
    index[platform::host().runtimeKey][component] = nlohmann::json::array(
        {{{"manifest",
           {{"url", "https://piston-meta.mojang.com/manifests/" + component + ".json"},
            {"sha1", crypto::sha1Hex(manifest)}}},
          {"version", {{"name", version}}}}});
    up.put("/meta/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json",
           index.dump());
  }

  // Together with the sandboxed HOME this keeps a Java set up in the developer's environment from
  // standing in for a runtime the test expects to be missing.
  ScopedEnv noJavaHome{"JAVA_HOME", ""};
  ScopedEnv home{"HOME", sandbox.path()};
  fake::Upstream up;
  // Optional because the fake's addresses are known only once it has started in SetUp. Declared
  // after the fake, so the rewrites are dropped before it goes.
  std::optional<testing::ScopedEndpoints> endpoints;
};

TEST_F(RepairTest, RefusedAtOnceWithoutStartingAnything) {
  // Action names are matched with case, so JAVA is as unknown as reinstall.
  EXPECT_EQ(fix({{"action", "JAVA"}, {"arg", "17"}}), (json{{"error", "未知操作 JAVA"}}));
  EXPECT_EQ(fix({{"action", "reinstall"}}), (json{{"error", "未知操作 reinstall"}}));
  EXPECT_EQ(fix({{"action", "java"}, {"arg", "abc"}}), (json{{"error", "无效的 Java 版本"}}));
  EXPECT_EQ(fix({{"action", "java"}, {"arg", "0"}}), (json{{"error", "无效的 Java 版本"}}));
  EXPECT_EQ(fix({{"action", "verify"}, {"instance", "../.."}}), (json{{"error", "无效实例"}}));
  EXPECT_EQ(app->busy(), "");
  EXPECT_TRUE(diagnosed());

  // A task that holds the one task slot until it is cancelled, or for 60 s at most.
  ASSERT_TRUE(app->background("安装 1.20.1", [](const Context& ctx) -> Status {
    ctx.waitDone(60s);
    return ctx.check();
  }));
  EXPECT_EQ(fix({{"action", "verify"}}), (json{{"error", "正在安装 1.20.1，请稍候"}}));
  // The task's end is awaited so that it isn't still running when the fixture is torn down.
  app->cancelTask();
  events->taskEnd();
}

TEST_F(RepairTest, MemoryChangesTheSettingAtOnce) {
  app->store().Update([](Config& c) { c.MemoryMB = 4096; });
  EXPECT_EQ(fix({{"action", "memory"}, {"arg", "3072"}}), nullptr);
  // The amount depends on the machine's memory, so only the growth is checked and the announced
  // number is compared with the stored one. The argument 3072 is not taken as the new value.
  int now = app->store().Get().MemoryMB;
  EXPECT_GT(now, 4096);
  EXPECT_EQ(events->next("fixed"), fmt::format("内存已调到 {} MB", now));
  EXPECT_FALSE(diagnosed());

  EXPECT_EQ(fix({{"action", "memory"}, {"arg", "auto"}}), nullptr);
  EXPECT_EQ(app->store().Get().MemoryMB, 0);
  EXPECT_EQ(events->next("fixed"), "内存已改为自动分配");
}

TEST_F(RepairTest, MemoryAndJavaRepairsChangeTheInstancesOwnValues) {
  const std::string game = sandbox.file("game");
  stampMeta(app->root(), game, "a", [](InstanceMeta& m) {
    m.settings.MemoryMB = 3000;
    m.settings.JavaPath = "/opt/some-java";
  });
  app->store().Update([](Config& c) { c.MemoryMB = 1000; });
  // Reads the version file again on each call, so the checks see what was saved, not a copy in
  // memory.
  auto own = [&] { return LoadVersion(game, "a")->QV->settings; };

  EXPECT_EQ(fix({{"action", "memory"}, {"arg", "more"}}), nullptr);
  const int raised = own().MemoryMB.value_or(0);
  EXPECT_GT(raised, 3000);
  // The instance has its own value, so that one grows and the global 1000 stays.
  EXPECT_EQ(app->store().Get().MemoryMB, 1000);
  EXPECT_EQ(events->next("fixed"), fmt::format("内存已调到 {} MB", raised));

  EXPECT_EQ(fix({{"action", "memory"}, {"arg", "auto"}}), nullptr);
  // Going back to automatic clears both levels: a global 1000 left behind would apply once the
  // instance's own value is gone.
  EXPECT_FALSE(own().MemoryMB);
  EXPECT_EQ(app->store().Get().MemoryMB, 0);
  EXPECT_EQ(events->next("fixed"), "内存已改为自动分配");

  publishRuntime("jre-legacy", "1.8.0_402");
  ASSERT_EQ(fix({{"action", "java"}, {"arg", "8"}}), nullptr);
  EXPECT_EQ(events->taskEnd()["state"], "done");
  // The fixed path gives way to the stamped major version.
  EXPECT_FALSE(own().JavaPath);
  EXPECT_EQ(LoadVersion(game, "a")->QV->JavaMajor, 8);
}

TEST_F(RepairTest, DisableRenamesTheJarAndNeverDeletesOrEnables) {
  const std::string mods = runDir(*app, "a") + "/mods/";
  std::filesystem::create_directories(mods);
  { std::ofstream(mods + "bad.jar") << "jar"; }
  { std::ofstream(mods + "off.jar.disabled") << "jar"; }
  // Refused in turn: a path upwards, an absolute path, a mod already disabled, an empty name and a
  // name without .jar.
  for (const char* arg : {"../bad.jar", "/etc/passwd.jar", "off.jar.disabled", "", "bad"}) {
    EXPECT_EQ(fix({{"action", "disable"}, {"arg", arg}}), (json{{"error", "非法文件名"}})) << arg;
  }
  // A proper name whose file doesn't exist passes the name rule but still fails, and the diagnosis
  // stays.
  EXPECT_TRUE(fix({{"action", "disable"}, {"arg", "gone.jar"}}).contains("error"));
  EXPECT_TRUE(diagnosed());

  EXPECT_EQ(fix({{"action", "disable"}, {"arg", "bad.jar"}}), nullptr);
  EXPECT_EQ(events->next("fixed"), "已停用 bad.jar，可以重新启动游戏了");
  EXPECT_FALSE(std::filesystem::exists(mods + "bad.jar"));
  EXPECT_TRUE(std::filesystem::exists(mods + "bad.jar.disabled"));
  EXPECT_TRUE(std::filesystem::exists(mods + "off.jar.disabled"));
  EXPECT_FALSE(diagnosed());
}

TEST_F(RepairTest, JavaRepairStampsTheInstanceAndInstallsTheMissingRuntime) {
  publishRuntime("jre-legacy", "1.8.0_402");
  ASSERT_EQ(fix({{"action", "java"}, {"arg", " 8 (推荐)"}}), nullptr);
  EXPECT_EQ(events->next("task"), (json{{"label", "切换到 Java 8"}, {"state", "start"}}));
  EXPECT_EQ(events->next("stage"), "下载 Java 8");
  EXPECT_EQ(events->next("fixed"), "已为「a」切换到 Java 8");
  EXPECT_EQ(events->taskEnd()["state"], "done");
  EXPECT_TRUE(std::filesystem::exists(testing::javaIn(sandbox.file("data/runtime/jre-legacy"))));
  // Loaded from disk to show that the choice was saved with the instance.
  auto doc = LoadVersion(sandbox.file("game"), "a");
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->QV);
  EXPECT_EQ(doc->QV->JavaMajor, 8);
  EXPECT_EQ(app->store().Get().JavaMode, "auto");
  EXPECT_FALSE(diagnosed());
}

TEST_F(RepairTest, JavaRepairTakesAFittingNewerJavaWithoutDownloading) {
  // A Java 21 already in the data folder serves a request for 17; the zero hits below prove that
  // nothing was downloaded.
  sandbox.write("data/runtime/java-runtime-delta/release",
                "JAVA_VERSION=\"21.0.3\"\nOS_ARCH=\"amd64\"\n");
  testing::writeJavaHome(sandbox, "data/runtime/java-runtime-delta");
  ASSERT_EQ(fix({{"action", "java"}, {"arg", "17"}, {"instance", "a"}}), nullptr);
  EXPECT_EQ(events->next("fixed"), "已为「a」切换到 Java 17");
  EXPECT_EQ(events->taskEnd()["state"], "done");
  EXPECT_EQ(up.totalHits(), 0);
}

TEST_F(RepairTest, FailedRepairKeepsTheDiagnosis) {
  // No runtime index on the fake: the download fails and ends the task.
  ASSERT_EQ(fix({{"action", "java"}, {"arg", "8"}}), nullptr);
  json end = events->taskEnd();
  EXPECT_EQ(end["state"], "error");
  EXPECT_TRUE(diagnosed());

  ASSERT_EQ(fix({{"action", "dep"}, {"arg", "fabric-api"}}), nullptr);
  EXPECT_EQ(events->next("task")["label"], "安装前置 fabric-api");
  EXPECT_EQ(events->taskEnd()["state"], "error");
  EXPECT_TRUE(diagnosed());
}

TEST_F(RepairTest, VerifyReplacesADamagedClientJar) {
  const std::string jar = "client-jar-bytes";
  up.put("/data/client.jar", jar);
  sandbox.write("game/versions/a/a.json",
                nlohmann::json{{"id", "a"},
                               {"mainClass", "net.minecraft.client.main.Main"},
                               {"downloads",
                                {{"client",
                                  {{"url", "https://piston-data.mojang.com/client.jar"},
                                   {"sha1", crypto::sha1Hex(jar)},
                                   {"size", jar.size()}}}}}}
                    .dump());
  // Differs from the published jar in both size and hash, 17 bytes against 16.
  sandbox.write("game/versions/a/a.jar", "damaged-jar-bytes");
  // No instance is named, so the selected one, "a", is verified.
  ASSERT_EQ(fix({{"action", "verify"}}), nullptr);
  EXPECT_EQ(events->next("task")["label"], "校验文件");
  EXPECT_EQ(events->next("fixed"), "文件已校验并补全");
  json end = events->taskEnd();
  ASSERT_EQ(end["state"], "done") << end.dump();
  EXPECT_EQ(sandbox.read("game/versions/a/a.jar"), jar);
  EXPECT_FALSE(diagnosed());
}

}  // namespace
}  // namespace qv
