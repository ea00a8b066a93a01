// The repairs and optimisations that install from the catalogue, through the
// service against the fake Modrinth.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "catalogue_env.hpp"
#include "core/json_text.hpp"
#include "launch/diagnosis.hpp"
#include "service/app.hpp"
#include "support/service_fixture.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using qv::testing::simpleProject;

// Builds an app whose config selects the fabric instance Fab, beside a quilt instance of the same
// game version. The config and the instances are written before the app is created on that
// directory, and the event reader is attached before a test makes its first call, so early events
// are not missed.
class CatalogueRepairTest : public qv::testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    game = sandbox.file("game");
    sandbox.write("data/config.json",
                  R"({"source":"official","gameDir":")" + game + R"(","selected":"Fab"})");
    writeInstance(game, "Fab", "1.20.1", "fabric");
    writeInstance(game, "Quilted", "1.20.1", "quilt");
    app = App::New(sandbox.file("data"), sandbox.path(), App::Startup::Skip);
    events = std::make_unique<testing::ServiceEvents>(*app);
  }
  json call(const std::string& method, const json& params) {
    return testing::callMethod(*app, method, params);
  }
  json next(const std::string& type) { return events->next(type); }
  json taskEnd() { return events->taskEnd(); }
  // A mod project under a slug, for the given loaders.
  void mod(const std::string& slug, const std::string& title, std::vector<std::string> loaders) {
    // The file name comes from the slug, so fabric-api gives fabric-api-1.0.jar, the name the
    // tests look for on disk.
    auto p = simpleProject(slug, "mod", slug + "-1.0.jar", loaders);
    p.slug = slug;
    p.title = title;
    modrinth.add(p);
  }

  std::string game;
  std::unique_ptr<App> app;
  std::unique_ptr<testing::ServiceEvents> events;
};

TEST_F(CatalogueRepairTest, DependencyRepairInstallsTheMissingMod) {
  mod("fabric-api", "Fabric API", {"fabric"});
  // Leaves a diagnosis in the run state, as a failed game would. A repair that succeeds clears it;
  // one that fails, as with no-such-mod below, keeps it.
  app->gameEnded({}, std::make_shared<Diagnosis>(Diagnosis{.Title = "缺少前置"}));
  // A null answer only means that the task was accepted. Its outcome follows as events, which are
  // read in the order label, message, end.
  ASSERT_EQ(call("fix", {{"action", "dep"}, {"arg", "fabric-api"}}), nullptr);
  EXPECT_EQ(next("task")["label"], "安装前置 fabric-api");
  EXPECT_EQ(next("fixed"), "已安装 Fabric API");
  EXPECT_EQ(taskEnd()["state"], "done");
  EXPECT_TRUE(std::filesystem::exists(game + "/versions/Fab/mods/fabric-api-1.0.jar"));
  EXPECT_EQ(app->runState().lastDx, nullptr);

  app->gameEnded({}, std::make_shared<Diagnosis>(Diagnosis{.Title = "缺少前置"}));
  ASSERT_EQ(call("fix", {{"action", "dep"}, {"arg", "no-such-mod"}}), nullptr);
  EXPECT_EQ(taskEnd()["state"], "error");
  EXPECT_NE(app->runState().lastDx, nullptr);
}

TEST_F(CatalogueRepairTest, PerfModsSkipEntriesWhoseAlternativeIsPresent) {
  mod("sodium", "Sodium", {"fabric"});
  mod("lithium", "Lithium", {"fabric"});
  mod("modernfix", "ModernFix", {"neoforge"});  // nothing for this loader
  // The file name alone marks the entry as satisfied, so the content can be a single letter.
  // Sodium shares an entry with Embeddium and is skipped although the catalogue has it.
  sandbox.write("game/versions/Fab/mods/embeddium-0.3.jar", "x");
  ASSERT_EQ(call("perfMods", {{"instance", "Fab"}}), nullptr);
  EXPECT_EQ(next("fixed"), "已安装：Lithium");
  EXPECT_EQ(taskEnd()["state"], "done");
  EXPECT_FALSE(std::filesystem::exists(game + "/versions/Fab/mods/sodium-1.0.jar"));

  // Everything there is for this instance is there now.
  ASSERT_EQ(call("perfMods", {{"instance", "Fab"}}), nullptr);
  EXPECT_EQ(next("fixed"), "性能模组都已装好，或没有适合这个版本的");
  taskEnd();
}

TEST_F(CatalogueRepairTest, CancelledPerfModsStillTellWhatTheyInstalled) {
  mod("sodium", "Sodium", {"fabric"});
  mod("lithium", "Lithium", {"fabric"});
  // Holds Lithium back for ten seconds, longer than the loop below waits (500 times 10 ms is 5 s).
  // The cancel therefore arrives with Sodium on disk and Lithium still pending.
  up.fault("/v2/project/lithium/", fake::Fault{.latency = 10s});
  ASSERT_EQ(call("perfMods", {{"instance", "Fab"}}), nullptr);
  const std::string jar = game + "/versions/Fab/mods/sodium-1.0.jar";
  for (int i = 0; i < 500 && !std::filesystem::exists(jar); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(jar));
  ASSERT_EQ(call("cancel", json::object()), nullptr);
  EXPECT_EQ(next("fixed"), "已安装：Sodium");
  EXPECT_EQ(taskEnd()["state"], "cancelled");
}

TEST_F(CatalogueRepairTest, QuiltInstanceChoosesAFabricOnlyModButItsInstallFindsNothing) {
  mod("lithium", "Lithium", {"fabric"});
  // Choosing asks for a quilt build, then for a fabric one, and picks the mod. The installation
  // looks again and gets no file, so the task ends as done, with the message for nothing to
  // install.
  ASSERT_EQ(call("perfMods", {{"instance", "Quilted"}}), nullptr);
  EXPECT_EQ(next("fixed"), "性能模组都已装好，或没有适合这个版本的");
  EXPECT_EQ(taskEnd()["state"], "done");
  auto asked = modrinth.requests("/v2/project/lithium/version");
  ASSERT_EQ(asked.size(), 3u) << "quilt, then fabric, then the installation's own look";
  EXPECT_EQ(fake::FakeModrinth::param(asked[1], "loaders"), R"(["fabric"])");
}

}  // namespace
}  // namespace qv
