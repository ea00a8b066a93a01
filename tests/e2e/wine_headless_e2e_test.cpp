// The Windows build's launcher under wine, driven from here as the page
// would: headless, against the fake upstream, with a stand-in for javaw.exe
// (no Java for Windows exists on this machine). Skipped until
// scripts/windows.sh has built the Windows launcher.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_game.hpp"
#include "launcher_fixture.hpp"

namespace qv {
namespace {

using qv::testing::json;
using qv::testing::LauncherProcess;

class WineHeadlessE2E : public qv::testing::LauncherTest {
 protected:
  void SetUp() override {
    if (std::string why = LauncherProcess::wineMissing(); !why.empty()) GTEST_SKIP() << why;
    LauncherTest::SetUp();
    writeEndpoints();
  }
};

TEST_F(WineHeadlessE2E, OfflinePlayerCompletesAVersionAndLaunchesTheStandIn) {
  // A Java home whose javaw.exe is the stand-in; its release file names the version.
  std::string standIn = std::filesystem::path(LauncherProcess::windowsLauncher()).parent_path() /
                        "tests/fakes/fake_javaw.exe";
  ASSERT_TRUE(std::filesystem::exists(standIn)) << standIn;
  std::filesystem::create_directories(dir.file("java/bin"));
  std::filesystem::copy_file(standIn, dir.file("java/bin/javaw.exe"));
  std::filesystem::copy_file(standIn, dir.file("java/bin/java.exe"));
  dir.write("java/release", "JAVA_VERSION=\"17.0.9\"\nOS_ARCH=\"amd64\"\n");
  json config = {{"source", "official"},
                 {"threads", 8},
                 {"javaMode", "manual"},
                 {"javaPath", LauncherProcess::windowsPath(dir.file("java/bin/javaw.exe"))}};
  dir.write("config.json", config.dump());

  // A version whose client, library and assets all come from the upstream.
  fake::FakeVersionOptions opts;
  opts.id = "remote-1.20.1";
  dir.write(".minecraft/versions/" + opts.id + "/" + opts.id + ".json",
            fake::serveFakeVersion(up, opts, 20));

  launcher = std::make_unique<LauncherProcess>(dir.path(), dir.file("endpoints.json"),
                                               LauncherProcess::Mode::WineHeadless);
  ASSERT_TRUE(launcher->started()) << "the launcher under wine printed no address";
  events = std::make_unique<qv::testing::EventStream>(launcher->port(), launcher->token());
  ASSERT_TRUE(events->waitFor(": hi\n\n"));

  ASSERT_EQ(launcher->call("addOffline", R"({"name":"Steve"})").count("error"), 0u);
  json state = launcher->call("state")["result"];
  EXPECT_EQ(state["accounts"][0]["name"], "Steve");
  json launched = launcher->call("launch", json{{"id", opts.id}}.dump());
  ASSERT_TRUE(launched.contains("result")) << launched.dump();

  int exit = events->waitForEvent("exit");
  ASSERT_GE(exit, 0);
  std::vector<json> ev = events->events();
  int ready = -1;
  std::vector<std::string> lines;
  for (size_t i = 0; i < ev.size(); ++i) {
    if (ev[i]["type"] == "ready" && ready < 0) ready = static_cast<int>(i);
    if (ev[i]["type"] == "logs") {
      for (const auto& l : ev[i]["data"]) lines.push_back(l);
    }
  }
  EXPECT_GE(ready, 0) << "no ready event";
  EXPECT_EQ(ev[exit]["data"]["code"], 0) << ev[exit].dump();
  EXPECT_TRUE(ev[exit]["data"]["diagnosis"].is_null()) << ev[exit].dump();
  // The stand-in saw a Windows class path (";") and printed its lines.
  bool classPath = false;
  for (const std::string& l : lines) {
    if (l.starts_with("[fakegame] arg ") && l.find(".jar;") != std::string::npos) classPath = true;
  }
  EXPECT_TRUE(classPath) << ::testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[fakegame] line 3"), lines.end());

  // Every file of the version is on disk and matched its hash on the way.
  EXPECT_TRUE(std::filesystem::exists(gameDir() + "/versions/" + opts.id + "/" + opts.id + ".jar"));
}

}  // namespace
}  // namespace qv
