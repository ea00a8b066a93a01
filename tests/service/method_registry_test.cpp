/*
 * Checks that a method name belongs to one handler only, first on a bare registry and then through
 * a whole App. The registry refuses a second handler when it is added. App::addRoutes reports
 * nothing itself, so a clash between tables comes to light when the methods are put together, in
 * Serve or methodsReady, and then leaves no method reachable. The full list of built-in names is
 * fixed here as well.
 */
#include "service/method_registry.hpp"

#include <gtest/gtest.h>

#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

// The handler ignores its input and answers a fixed text, so the answer tells which registration
// is in force. It captures just the pointer, so the text must outlive it, as the literals used
// here do.
Handler answering(const char* text) {
  return [text](const Context&, std::string_view) -> Result<json> { return json(text); };
}

TEST(MethodRegistryTest, ATakenNameIsRefusedAndTheFirstStays) {
  MethodRegistry registry;
  // b is added before a so that the check of names below shows sorted order and not the order of
  // adding.
  ASSERT_TRUE(registry.add("b", answering("first")));
  ASSERT_TRUE(registry.add("a", answering("a")));
  auto again = registry.add("b", answering("second"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "方法 b 重复注册");
  // The handler is run, not merely found, because a replaced one would be found under the same
  // name.
  EXPECT_EQ((*registry.find("b"))(Context::background(), "{}").value(), "first");
  EXPECT_EQ(registry.find("c"), nullptr);
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"a", "b"}));

  // Within one table as well as across tables.
  MethodRegistry other;
  // The whole call fails when a table repeats a name within itself, even if the registry was empty
  // before.
  EXPECT_FALSE(other.add(RouteTable{{"x", answering("1")}, {"x", answering("2")}}));
}

// The configuration folder is redirected into the temporary one, so that creating an App does not
// depend on the user's own settings.
class ServiceMethodsTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
};

TEST_F(ServiceMethodsTest, EveryBuiltInNameOnce) {
  auto app = App::New(dir.file("data"), dir.path(), App::Startup::Skip);
  // The list must match exactly and in sorted order, so a method added to or removed from the
  // service needs the same change here. The names are available without calling Serve.
  EXPECT_EQ(app->methodNames(), (std::vector<std::string>{"addOffline",     "addServer",
                                                          "applyUpdates",   "backupWorld",
                                                          "cancel",         "checkUpdates",
                                                          "content",        "contentInfo",
                                                          "coverFromShot",  "coverReset",
                                                          "createInstance", "createShortcut",
                                                          "deleteContent",  "deleteInstance",
                                                          "deleteWorld",    "exportLog",
                                                          "exportPack",     "fix",
                                                          "installPack",    "installProject",
                                                          "javaList",       "kill",
                                                          "launch",         "loaderVersions",
                                                          "logs",           "mapInfo",
                                                          "msCancel",       "msLogin",
                                                          "open",           "openWorld",
                                                          "optimizeAll",    "optimizeState",
                                                          "perfMods",       "pingServer",
                                                          "playHistory",    "removeAccount",
                                                          "removeServer",   "renameInstance",
                                                          "screenshots",    "search",
                                                          "select",         "selectAccount",
                                                          "servers",        "setConfig",
                                                          "setGPU",         "setInstanceSettings",
                                                          "setSticky",      "setWorldBackups",
                                                          "skinImport",     "skinInfo",
                                                          "skinModel",      "skinReset",
                                                          "state",          "toggleContent",
                                                          "undoUpdate",     "versions",
                                                          "worldBackups",   "worlds"}));
}

TEST_F(ServiceMethodsTest, AnAddedTableMayNotReplaceAMethod) {
  // The first case collides with a built-in method, the second has two added tables colliding with
  // each other while both are new to the service.
  struct Case {
    const char* name;
    std::vector<RouteTable> tables;
    const char* error;
  } cases[] = {
      {"built-in name", {{{"state", answering("fake")}}}, "方法 state 重复注册"},
      {"two added tables",
       {{{"echo", answering("1")}}, {{"echo", answering("2")}}},
       "方法 echo 重复注册"},
  };
  for (auto& c : cases) {
    // Each case needs a fresh App, since the tables of an earlier case would stay registered.
    auto app = App::New(dir.file("data"), dir.path(), App::Startup::Skip);
    // The tables are moved out of the case, which is why the loop takes it by non-const reference.
    for (auto& t : c.tables) app->addRoutes(std::move(t));
    auto served = app->Serve("127.0.0.1:0");
    ASSERT_FALSE(served) << c.name;
    EXPECT_EQ(served.error().text(), c.error) << c.name;
    // After a clash not even the built-in state can be reached. The service does not run with part
    // of its methods.
    EXPECT_EQ(app->route("state"), nullptr) << c.name;
    EXPECT_TRUE(app->methodNames().empty()) << c.name;
  }
  // A new name beside the built-in ones is served.
  auto app = App::New(dir.file("data"), dir.path(), App::Startup::Skip);
  app->addRoutes({{"echo", answering("1")}});
  // methodsReady puts the table together without opening a port, which is enough to look up
  // routes.
  ASSERT_TRUE(app->methodsReady());
  EXPECT_NE(app->route("echo"), nullptr);
  EXPECT_NE(app->route("state"), nullptr);
}

}  // namespace
}  // namespace qv
