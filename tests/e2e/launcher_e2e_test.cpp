// The launcher as a player's page drives it: only HTTP, against the real
// binary, a fake upstream and the fake game.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "fake_game.hpp"
#include "install/zip_maker.hpp"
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

// The types of the events, in order.
std::vector<std::string> types(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["type"]);
  return out;
}

// Gives the position of the first matching event, or -1, so a caller must rule out -1 before using
// the result as an index. With a state given, data.state must match too: indexOf(ev, "task",
// "done") passes over the earlier "start" event. Pass a state only for types whose data is an
// object; a stage event carries a plain string and a logs event an array.
int indexOf(const std::vector<json>& events, const std::string& type,
            const std::string& state = "") {
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i]["type"] != type) continue;
    if (!state.empty() && events[i]["data"]["state"] != state) continue;
    return static_cast<int>(i);
  }
  return -1;
}

// The answer of a method that returns nothing.
::testing::AssertionResult nullResult(const json& reply) {
  // contains comes first because at() throws on a missing key, and a refused call answers with an
  // error and no result. The failure text is the whole reply, so the reason for a refusal shows up
  // in the test output.
  if (reply.contains("result") && reply.at("result").is_null())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << reply.dump();
}

// Needed once the list holds the events of more than one launch, where indexOf would still find
// the first one's. The size is made an int before 1 is taken off, so an empty list starts at -1
// and skips the loop.
int lastIndexOf(const std::vector<json>& events, const std::string& type) {
  for (int i = static_cast<int>(events.size()) - 1; i >= 0; --i) {
    if (events[i]["type"] == type) return i;
  }
  return -1;
}

// Adds one installed fake version to the shared fixture. The launcher is not started here, so a
// test can first write behaviour, mods, saves or further versions and then call startWithPlayer.
class LauncherE2E : public qv::testing::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    writeEndpoints();
    // Runs before the test body, so opts still has its defaults. A test that changes opts.id
    // afterwards gets a second version beside this one, not a renamed one.
    ASSERT_TRUE(fake::installFakeVersion(gameDir(), opts).has_value());
  }

  // What the fake game does, in its run folder.
  void behave(const std::string& id, const std::string& properties) {
    dir.write(".minecraft/versions/" + id + "/fakegame.properties", properties);
  }

  // The launcher with an offline player, after the page's first look at the state.
  void startWithPlayer() {
    // A fatal failure inside a called function only leaves that function; the macro makes it end
    // this helper too, before the launcher is used.
    ASSERT_NO_FATAL_FAILURE(startLauncher());
    ASSERT_EQ(launcher->call("addOffline", R"({"name":"Steve"})").count("error"), 0u);
    launcher->call("state");  // as the page does first: this selects an instance
  }

  // Waits for the `n`th event of a type (1-based) and returns all events so far.
  std::vector<json> until(const std::string& type, int n = 1) {
    // The position where the next search begins. If the first exit is event 5, the search for the
    // second starts at 6. Counting covers the whole stream since it was opened, not just what came
    // after the previous until.
    size_t skip = 0;
    for (int i = 0; i < n; ++i) {
      int at = events->waitForEvent(type, skip);
      if (at < 0) {
        // Not fatal: the test goes on with what has arrived, so positions looked up afterwards can
        // be -1.
        ADD_FAILURE() << "no " << type
                      << " event; seen: " << ::testing::PrintToString(types(events->events()));
        return events->events();
      }
      skip = static_cast<size_t>(at) + 1;
    }
    return events->events();
  }

  fake::FakeVersionOptions opts;
};

// Checks order by comparing positions in one copy of the event list: start, then stage and
// progress, then started, then done, with exit at the very end. No order is asserted between ready
// and done.
TEST_F(LauncherE2E, SuccessfulLaunchTellsThePageEverythingInOrder) {
  // A version whose files still have to come from the upstream, so the page
  // also sees the download's progress.
  opts.id = "remote-1.20.1";
  dir.write(".minecraft/versions/" + opts.id + "/" + opts.id + ".json",
            fake::serveFakeVersion(up, opts, 20));
  behave(opts.id, "lines=20\nready.after=10\nsleep.ms=300\n");
  startWithPlayer();
  json state = launcher->call("state")["result"];
  EXPECT_EQ(state["config"]["selected"], "fake-1.20.1");  // the first snapshot picked one
  EXPECT_EQ(state["accounts"][0]["name"], "Steve");

  // The id has to be given because the selected instance is the other version, the one SetUp
  // installed.
  EXPECT_TRUE(nullResult(launcher->call("launch", R"({"id":")" + opts.id + R"("})")));
  auto ev = until("exit");
  int start = indexOf(ev, "task", "start"), started = indexOf(ev, "started"),
      done = indexOf(ev, "task", "done");
  int ready = indexOf(ev, "ready"), exit = indexOf(ev, "exit"), stage = indexOf(ev, "stage");
  int progress = indexOf(ev, "progress");
  // Fatal because the next line indexes the list with it. With start at 0 or more, the comparisons
  // against it also fail for an event that never came, whose position is -1.
  ASSERT_GE(start, 0);
  EXPECT_EQ(ev[start]["data"]["label"], "启动 " + opts.id);
  EXPECT_GT(stage, start);
  EXPECT_GT(progress, start);
  EXPECT_GT(started, progress);
  EXPECT_GT(started, stage);
  EXPECT_GT(done, started);
  EXPECT_GT(ready, start);
  // Without logs events this would compare -1 and pass; the search for the echo line further down
  // rules that out.
  EXPECT_LT(lastIndexOf(ev, "logs"), exit);
  EXPECT_EQ(exit, static_cast<int>(ev.size()) - 1);
  EXPECT_EQ(ev[started]["data"]["id"], opts.id);
  EXPECT_EQ(ev[exit]["data"]["code"], 0);
  EXPECT_TRUE(ev[exit]["data"]["diagnosis"].is_null());
  EXPECT_EQ(ev[exit]["data"]["id"], opts.id);

  // Every line of the game reached the page, in order.
  std::vector<std::string> lines;
  // One logs event carries an array of lines, so the batches are joined into one flat list before
  // searching.
  for (const auto& e : ev) {
    if (e["type"] == "logs") {
      for (const auto& l : e["data"]) lines.push_back(l);
    }
  }
  auto echo = std::find(lines.begin(), lines.end(), "[fakegame] echo done");
  EXPECT_NE(echo, lines.end());

  json logs = launcher->call("logs")["result"];
  ASSERT_TRUE(logs.is_array());
  json exported = launcher->call("exportLog");
  ASSERT_TRUE(exported["result"].is_string()) << exported.dump();
  // Opened as binary so the line ends arrive untranslated: the export puts \r\n between lines but
  // none after the last.
  std::ifstream in(exported["result"].get<std::string>(), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  EXPECT_FALSE(text.ends_with("\r\n"));
  EXPECT_TRUE(launcher->call("state")["result"]["diagnosis"].is_null());
}

TEST_F(LauncherE2E, ALaterStartHandsItsLaunchToTheRunningLauncherAndEnds) {
  behave(opts.id, "lines=3\nready.after=1\nsleep.ms=200\n");
  startWithPlayer();

  // Another start on the same data folder serves nothing of its own: the
  // running launcher carries out its launch, and it ends with status 0.
  LauncherProcess second(dir.path(), dir.file("endpoints.json"), LauncherProcess::Mode::Headless,
                         {"--launch", opts.id, "--server", "mc.example.org:25566"});
  EXPECT_FALSE(second.started()) << second.out();
  // wait also joins the thread that reads the pipes, so the error text is complete from here on.
  EXPECT_EQ(second.wait().value(), 0) << second.err();
  // This stream belongs to the first launcher, so a launch seen here proves that the first one
  // carried it out.
  auto ev = until("exit");
  int start = indexOf(ev, "task", "start");
  ASSERT_GE(start, 0);
  EXPECT_EQ(ev[start]["data"]["label"], "启动 " + opts.id);
  EXPECT_GE(indexOf(ev, "started"), 0);
  EXPECT_EQ(ev[indexOf(ev, "exit")]["data"]["code"], 0);
  // The server came along: the game was told to join it.
  std::vector<std::string> lines;
  for (const auto& e : ev)
    if (e["type"] == "logs")
      for (const auto& l : e["data"]) lines.push_back(l);
  EXPECT_NE(std::find_if(
                lines.begin(), lines.end(),
                [](const std::string& l) { return l.find("mc.example.org") != std::string::npos; }),
            lines.end())
      << ::testing::PrintToString(lines);

  // A refused launch is reported by the later start, which then fails.
  LauncherProcess third(dir.path(), dir.file("endpoints.json"), LauncherProcess::Mode::Headless,
                        {"--launch", "../elsewhere"});
  // The id climbs out of the versions folder with "..", which gets it refused as an invalid
  // instance.
  EXPECT_EQ(third.wait().value(), 1);
  EXPECT_NE(third.err().find("无效实例"), std::string::npos) << third.err();

  // A launcher on another data folder runs beside this one.
  TempDir elsewhere;
  // The endpoints file is the same as for the first launcher; only the data folder differs.
  // Declared after its folder, the process is ended before the folder object is destroyed.
  LauncherProcess beside(elsewhere.path(), dir.file("endpoints.json"));
  EXPECT_TRUE(beside.started());
}

TEST_F(LauncherE2E, CrashEndsWithADiagnosisInTheEventAndTheState) {
  behave(opts.id, "crash.text=java.lang.OutOfMemoryError: Java heap space\nexit=1\n");
  startWithPlayer();
  // No id is passed, so this launches the instance that startWithPlayer's state call selected.
  ASSERT_TRUE(nullResult(launcher->call("launch")));
  auto ev = until("exit");
  json exit = ev[lastIndexOf(ev, "exit")]["data"];
  EXPECT_EQ(exit["code"], 1);
  ASSERT_TRUE(exit["diagnosis"].is_object()) << exit.dump();
  EXPECT_FALSE(exit["diagnosis"]["title"].get<std::string>().empty());
  json state = launcher->call("state")["result"];
  // The whole object is compared, so a page that asks for the state after the exit sees the same
  // diagnosis as one that got the event.
  EXPECT_EQ(state["diagnosis"], exit["diagnosis"]);
  EXPECT_EQ(state["running"], false);
}

// The instance's own settings reach the game through a wrapper it names; a
// wrapper that is not installed ends the launch with its own diagnosis.
TEST_F(LauncherE2E, InstanceSettingsRunTheGameThroughItsWrapper) {
  // The script writes its arguments, one per line, to a file named after itself plus ".argv", then
  // uses exec so that the game takes over the shell's process and its exit code is what the
  // launcher sees.
  std::string wrapper =
      dir.write("bin/record.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.argv\"\nexec \"$@\"\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  startWithPlayer();
  json set =
      launcher->call("setInstanceSettings",
                     json{{"instance", opts.id}, {"memoryMB", 600}, {"wrapper", {wrapper}}}.dump());
  ASSERT_FALSE(set.contains("error")) << set.dump();
  EXPECT_EQ(set["result"]["wrapper"], json::array({wrapper}));
  ASSERT_TRUE(nullResult(launcher->call("launch")));
  auto ev = until("exit");
  EXPECT_EQ(ev[lastIndexOf(ev, "exit")]["data"]["code"], 0);
  std::string argv = dir.read("bin/record.sh.argv");
  // Matches only the tail of the Java path, so its folder doesn't matter, and requires the heap
  // option made from memoryMB 600 to be the very next argument.
  EXPECT_NE(argv.find("/bin/java\n-Xmx600m\n"), std::string::npos) << argv;

  // Saving a wrapper that can't be found is accepted; it is the launch that reports it.
  ASSERT_FALSE(launcher
                   ->call("setInstanceSettings",
                          json{{"instance", opts.id}, {"wrapper", {"qv-no-such-wrapper"}}}.dump())
                   .contains("error"));
  ASSERT_TRUE(nullResult(launcher->call("launch")));
  // The first launch gave two task events, start and done. The second adds its own start and then
  // the error, which makes the failure the fourth.
  ev = until("task", 4);
  json end = ev[lastIndexOf(ev, "task")]["data"];
  EXPECT_EQ(end["state"], "error");
  EXPECT_EQ(end["error"], "包装命令 qv-no-such-wrapper 无法运行：找不到这个程序");
  json state = launcher->call("state")["result"];
  EXPECT_EQ(state["diagnosis"]["title"], "包装命令 qv-no-such-wrapper 无法运行");
}

// A mod's own code crashed while ticking an entity: the exit names the mod,
// one click takes its jar out, and the next launch runs.
TEST_F(LauncherE2E, CrashInAModNamesItAndDisablingItLetsTheGameRun) {
  const std::string mods = dir.mkdir(".minecraft/versions/" + opts.id + "/mods");
  // The class entries hold just an "x": their names are what ties a jar to the lines of the stack
  // trace below.
  ASSERT_TRUE(qv::testing::makeZip(
      mods + "/dragons-2.1.jar",
      {{"fabric.mod.json", R"({"id":"dragons","name":"Dragon Mounts","version":"2.1"})"},
       {"com/example/dragons/entity/FireCharge.class", "x"},
       {"com/example/dragons/DragonsMod.class", "x"}}));
  ASSERT_TRUE(qv::testing::makeZip(mods + "/library-1.0.jar",
                                   {{"fabric.mod.json", R"({"id":"library","name":"Library"})"},
                                    {"com/example/library/Api.class", "x"}}));
  // In the file "\\n" stays a backslash and an n, which keeps the whole report in one property.
  // The plain "\n" after the last frame ends that property, so exit=1 is a separate one.
  behave(opts.id,
         "crash.report=---- Minecraft Crash Report ----\\n"
         "Description: Ticking entity\\n\\n"
         "java.lang.ClassCastException: class A cannot be cast to class B\\n"
         "\\tat com.example.dragons.entity.FireCharge.onImpact(FireCharge.java:115)\\n"
         "\\tat net.minecraft.world.entity.Entity.tick(Entity.java:98)\\n"
         "\\tat com.example.library.Api.run(Api.java:7)\n"
         "exit=1\n");
  startWithPlayer();
  ASSERT_TRUE(nullResult(launcher->call("launch")));
  auto ev = until("exit");
  json dx = ev[lastIndexOf(ev, "exit")]["data"]["diagnosis"];
  ASSERT_TRUE(dx.is_object()) << ev[lastIndexOf(ev, "exit")].dump();
  EXPECT_EQ(dx["title"], "模组出错导致崩溃");
  EXPECT_NE(dx["detail"].get<std::string>().find("「Dragon Mounts」（dragons-2.1.jar）"),
            std::string::npos)
      << dx.dump();
  EXPECT_EQ(dx["fix"], "disable");
  EXPECT_EQ(dx["fixArg"], "dragons-2.1.jar");
  EXPECT_EQ(dx["fixLabel"], "停用 Dragon Mounts");
  // Suspects follow the trace from the top: the FireCharge frame comes before Api.run, so dragons
  // is first. The net.minecraft frame between them adds no suspect.
  EXPECT_EQ(
      dx["suspects"],
      (json::array({{{"name", "Dragon Mounts"}, {"file", "dragons-2.1.jar"}, {"id", "dragons"}},
                    {{"name", "Library"}, {"file", "library-1.0.jar"}, {"id", "library"}}})));

  // Sends the diagnosis's own fix and fixArg back unchanged, so this also checks that they are a
  // valid request as they stand.
  ASSERT_TRUE(
      nullResult(launcher->call("fix", json{{"action", dx["fix"]}, {"arg", dx["fixArg"]}}.dump())));
  events->waitForEvent("fixed");
  // Disabling renames the jar and keeps its contents in the mods folder.
  EXPECT_TRUE(std::filesystem::exists(mods + "/dragons-2.1.jar.disabled"));
  EXPECT_FALSE(std::filesystem::exists(mods + "/dragons-2.1.jar"));
  EXPECT_TRUE(launcher->call("state")["result"]["diagnosis"].is_null());

  // The fake game crashes only while the mod is there, as the real one would.
  behave(opts.id, "lines=2\nready.after=1\n");
  ASSERT_TRUE(nullResult(launcher->call("launch")));
  // The stream still holds the first launch's exit, so waiting for just one would return at once
  // with the old crash.
  ev = until("exit", 2);
  json again = ev[lastIndexOf(ev, "exit")]["data"];
  EXPECT_EQ(again["code"], 0);
  EXPECT_TRUE(again["diagnosis"].is_null());
}

TEST_F(LauncherE2E, KillEndsARunningGameAndBusyRefusesASecondTask) {
  behave(opts.id, "forever=true\n");
  startWithPlayer();
  ASSERT_TRUE(nullResult(launcher->call("launch")));
  // Once the game has started, a second launch is refused because a game is running; earlier the
  // refusal would name the launch still under way.
  until("started");
  EXPECT_EQ(launcher->call("launch")["error"], "游戏已经在运行了");
  EXPECT_EQ(launcher->call("state")["result"]["running"], true);
  // A running game holds its mods open: none is taken out under it.
  dir.write(".minecraft/versions/" + opts.id + "/mods/busy.jar", "jar");
  EXPECT_EQ(launcher->call("fix", R"({"action":"disable","arg":"busy.jar"})")["error"],
            "游戏正在运行，先退出游戏再停用模组");
  EXPECT_TRUE(
      std::filesystem::exists(dir.file(".minecraft/versions/" + opts.id + "/mods/busy.jar")));
  EXPECT_TRUE(nullResult(launcher->call("kill")));
  auto ev = until("exit");
  // 137, the usual status for a process ended by signal 9 (SIGKILL).
  EXPECT_EQ(ev[lastIndexOf(ev, "exit")]["data"]["code"], 128 + 9);
  EXPECT_EQ(launcher->call("state")["result"]["running"], false);
}

TEST_F(LauncherE2E, ChosenWorldBackupsRunBeforeTheGameAndSurviveItsBookkeeping) {
  const std::string inst = ".minecraft/versions/fake-1.20.1/";
  dir.write(inst + "saves/World/level.dat", "a save");
  dir.write(inst + "saves/World/region/r.0.0.mca", "blocks");
  behave("fake-1.20.1", "lines=3\n");
  startWithPlayer();
  EXPECT_EQ(launcher->call("worldBackups", R"({"instance":"fake-1.20.1"})")["result"],
            json::parse(R"({"enabled":false,"kept":3})"));
  // 0 is just below the allowed range of 1 to 100.
  EXPECT_EQ(launcher->call("setWorldBackups",
                           R"({"instance":"fake-1.20.1","enabled":true,"kept":0})")["error"],
            "保留份数应在 1 到 100 之间");
  ASSERT_EQ(
      launcher->call("setWorldBackups", R"({"instance":"fake-1.20.1","enabled":true,"kept":2})")
          .count("error"),
      0u);

  EXPECT_TRUE(nullResult(launcher->call("launch", R"({"id":"fake-1.20.1"})")));
  auto ev = until("exit");
  int backup = -1;
  // Searched by hand because a stage's data is a plain string, while indexOf compares data.state.
  for (size_t i = 0; i < ev.size(); ++i) {
    if (ev[i]["type"] == "stage" && ev[i]["data"] == "备份存档") backup = static_cast<int>(i);
  }
  ASSERT_GE(backup, 0);
  EXPECT_LT(backup, indexOf(ev, "started"));
  std::vector<std::string> zips;
  for (auto& e : std::filesystem::directory_iterator(dir.file(inst + "backups/launch")))
    zips.push_back(e.path().filename().string());
  // One world and one launch make one archive, named after the world's folder.
  ASSERT_EQ(zips.size(), 1u);
  EXPECT_TRUE(zips[0].starts_with("World-")) << zips[0];
  // The play-time bookkeeping after the exit rewrote the record; the choice is still there.
  EXPECT_EQ(launcher->call("worldBackups", R"({"instance":"fake-1.20.1"})")["result"],
            json::parse(R"({"enabled":true,"kept":2})"));
}

TEST_F(LauncherE2E, CancelDuringFileCompletionEndsAsCancelled) {
  fake::FakeVersionOptions remote;
  remote.id = "remote-1.20.1";
  dir.write(".minecraft/versions/" + remote.id + "/" + remote.id + ".json",
            fake::serveFakeVersion(up, remote, 20));
  // Set before the launch, so that it can't finish its files and is still busy when cancel
  // arrives.
  up.fault("/assets/", fake::Fault{.stallAfter = 0});  // asset downloads hang
  startWithPlayer();
  ASSERT_TRUE(nullResult(launcher->call("launch", R"({"id":")" + remote.id + R"("})")));
  until("stage");
  EXPECT_EQ(launcher->call("launch", R"({"id":")" + remote.id + R"("})")["error"],
            "正在启动 " + remote.id + "，请稍候");
  EXPECT_TRUE(nullResult(launcher->call("cancel")));
  // Start is the first task event and the cancelled end the second; the refused launch in between
  // adds none.
  auto ev = until("task", 2);
  json end = ev[lastIndexOf(ev, "task")]["data"];
  EXPECT_EQ(end["state"], "cancelled") << end.dump();
  EXPECT_EQ(indexOf(ev, "started"), -1);
  EXPECT_EQ(launcher->call("state")["result"]["busy"], "");
}

TEST_F(LauncherE2E, ManyStateCallsDuringLogSpamAllAnswerAndNoLineIsLost) {
  // 100 more instances in the game folder.
  for (int i = 0; i < 100; ++i) {
    std::string id = "extra-" + std::to_string(i);
    // Each extra inherits from the installed version and has its own created value, 1000 to 1099.
    dir.write(".minecraft/versions/" + id + "/" + id + ".json",
              R"({"id":")" + id + R"(","inheritsFrom":")" + opts.id +
                  R"(","quillaven":{"created":)" + std::to_string(1000 + i) + "}}");
  }
  // Must equal spam times spam.seconds below: 10000 lines a second for 2 seconds.
  const int kLines = 20000;
  behave(opts.id, "echo=false\nspam=10000\nspam.seconds=2\n");
  startWithPlayer();
  ASSERT_TRUE(nullResult(launcher->call("launch", R"({"id":")" + opts.id + R"("})")));
  until("started");

  std::atomic<int> good{0}, bad{0};
  std::mutex badMu;
  std::string badReply;
  std::vector<std::thread> callers;
  for (int t = 0; t < 20; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        json s = launcher->call("state");
        // 101 is the 100 extras plus the version from SetUp. An error reply has no result, which
        // reads as null here and counts as bad.
        if (s["result"]["instances"].is_array() && s["result"]["instances"].size() == 101) {
          good++;
        } else {
          bad++;
          // The counters are atomic, but the string is shared by 20 threads and needs the lock.
          // The last bad reply wins, cut to 300 characters because a full one lists every
          // instance.
          std::lock_guard lock(badMu);
          badReply = s.dump().substr(0, 300);
        }
      }
    });
  }
  for (auto& c : callers) c.join();
  // 20 threads times 10 calls.
  EXPECT_EQ(good.load(), 200);
  EXPECT_EQ(bad.load(), 0) << badReply;

  auto ev = until("exit");
  int next = 1;
  for (const auto& e : ev) {
    if (e["type"] != "logs") continue;
    for (const auto& l : e["data"]) {
      std::string line = l;
      if (!line.starts_with("[fakegame] spam ")) continue;
      ASSERT_EQ(line, "[fakegame] spam " + std::to_string(next)) << "lost or reordered";
      next++;
    }
  }
  // next ends one past the last line seen, 20001 when all came. This catches lines missing at the
  // end, which the loop can't notice.
  EXPECT_EQ(next - 1, kLines);
}

}  // namespace
}  // namespace qv
