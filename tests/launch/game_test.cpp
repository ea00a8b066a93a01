/*
 * Runs Launch end to end on a fake version whose Java program prints its arguments and then
 * behaves as a properties file tells it. The usual path is install(), behave(), then play(), which
 * launches and waits for Done; the test then compares what came through the hooks, Logs() and the
 * files on disk. Recorder collects the hook calls and has to outlive the game that calls them.
 * Tests that need downloads redirect the public endpoints to a local server, and the fixture
 * undoes that global setting afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/version.hpp"
#include "fake_game.hpp"
#include "gamedata/instances.hpp"
#include "gamedata/version.hpp"
#include "launch/game.hpp"
#include "launch/output_reader.hpp"
#include "platform/url_rewrite.hpp"
#include "support/temp_dir.hpp"
#include "upstream.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
constexpr auto kGameTimeout = 180s;  // a JVM start on a loaded two-core machine

// What a launch reported through its hooks.
struct Recorder {
  // Guards the fields while the game runs, as the hooks may fire while the test thread is in
  // waitForLine. The tests read the fields without it once Done is ready, relying on the exit
  // handling being over by then.
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> log;
  std::vector<std::string> stages;
  // A count and not a flag, so that a second call shows up as a failure; the same goes for exits.
  int ready = 0;
  int exits = 0;
  int progress = 0;
  // Starts at a value no test expects, so an Exit hook that never ran cannot pass for exit code 0.
  int64_t code = -99;
  std::optional<Diagnosis> diagnosis;
  std::chrono::nanoseconds played{};

  // The callbacks capture `this`, so the Recorder has to be declared before the game it watches.
  // notStarted is left unset; a test that wants it adds it to the returned copy.
  Hooks hooks() {
    Hooks h;
    h.Stage = [this](const std::string& s) {
      std::lock_guard lock(mu);
      stages.push_back(s);
    };
    h.Progress = [this](const Progress&) {
      std::lock_guard lock(mu);
      ++progress;
    };
    h.Log = [this](const std::string& line) {
      std::lock_guard lock(mu);
      log.push_back(line);
      changed.notify_all();
    };
    h.Ready = [this] {
      std::lock_guard lock(mu);
      ++ready;
    };
    h.Exit = [this](int64_t c, const std::optional<Diagnosis>& d, std::chrono::nanoseconds p) {
      std::lock_guard lock(mu);
      ++exits;
      code = c;
      diagnosis = d;
      played = p;
    };
    return h;
  }

  // Searches the whole log before waiting, so a line that arrived before the call counts as well.
  // Returns false if the time runs out.
  bool waitForLine(const std::string& line) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, kGameTimeout,
                            [&] { return std::find(log.begin(), log.end(), line) != log.end(); });
  }
};

// Matches whole lines, so a check that something is absent does not rule out a line that merely
// contains it.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The value the fake game printed after an argument of its command line.
std::string argAfter(const std::vector<std::string>& lines, const std::string& arg) {
  // Relies on the fake game printing one argument per line, in order: after "[fakegame] arg
  // --username" the next line is "[fakegame] arg Steve".
  auto it = std::find(lines.begin(), lines.end(), "[fakegame] arg " + arg);
  // Also covers an argument that came last or is followed by some other output, so the caller's
  // comparison fails with a readable value.
  if (it == lines.end() || ++it == lines.end() || !it->starts_with("[fakegame] arg "))
    return "<none>";
  // 15 is the length of the "[fakegame] arg " prefix, which leaves just the value.
  return it->substr(15);
}

// Holds a sandbox with separate game and data folders and a request that is ready to launch. Tests
// adjust `req` before calling Launch. By default the instance is isolated, so the game runs in its
// version folder and not in the game root.
class GameTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    game = sandbox.mkdir("game");
    data = sandbox.mkdir("data");
    req.Config.GameDir = game;
    req.Config.Source = "official";
    req.Config.Threads = 8;
    req.Config.Isolation = true;
    req.DataDir = data;
    req.ID = opts.id;
    auto steve = OfflineAccount("Steve");
    ASSERT_TRUE(steve);
    req.Account = *steve;
    runDir = game + "/versions/" + opts.id;
    natives = runDir + "/natives-linux-x86_64";
  }
  // The rewrite is global, not part of the fixture. Left in place, it would send the next test's
  // downloads to a local server that has already gone. TearDown also runs after a failed ASSERT.
  void TearDown() override { http::setEndpointRewrite({}); }

  void install() { ASSERT_TRUE(fake::installFakeVersion(game, opts)); }
  // sandbox.write takes a path relative to the sandbox, so the sandbox path and the slash after it
  // are cut off. Each call replaces the whole file, so settings from an earlier call do not carry
  // over. Without isolation the folder has to be the game root.
  void behave(const std::string& properties, const std::string& folder = "") {
    sandbox.write((folder.empty() ? runDir : folder).substr(sandbox.path().size() + 1) +
                      "/fakegame.properties",
                  properties);
  }

  // Launches and waits for the exit handling to finish.
  std::shared_ptr<Game> play(Recorder& rec) {
    // EXPECT is used here because ASSERT cannot be used in a function that returns a value.
    // Callers get null on a failed launch and check for it themselves.
    auto g = Launch(Context::background(), rec.hooks(), req);
    EXPECT_TRUE(g) << (g ? "" : g.error().text());
    if (!g) return nullptr;
    EXPECT_EQ((*g)->Done().wait_for(kGameTimeout), std::future_status::ready);
    return *g;
  }

  // Read afresh from disk on each call. A version that cannot be loaded gives default values, so
  // the caller's comparison fails instead of a null being followed.
  InstanceMeta meta() {
    auto v = LoadVersion(game, opts.id);
    return v && v->QV ? *v->QV : InstanceMeta{};
  }

  fake::FakeVersionOptions opts;
  LaunchRequest req;
  std::string game, data, runDir, natives;
};

TEST_F(GameTest, RunsWithEveryPlaceholderFilledAndRecordsPlayTime) {
  install();
  req.Config.ZhCN = true;
  sandbox.write("data/skins/" + req.Account.ID + ".png", "skin-bytes");
  // Play time is stored in whole seconds, so the run has to last longer than one second to leave
  // anything to compare.
  behave("lines=5\nready.after=3\nsleep.ms=1100\n");
  Recorder rec;
  auto g = play(rec);
  ASSERT_TRUE(g);
  // Logs() holds the game's own output. The Log hook also receives the launcher's two lines first,
  // which is why the comparison below skips two entries.
  std::vector<std::string> tail = g->Logs();

  ASSERT_GE(rec.log.size(), 2u);
  EXPECT_TRUE(rec.log[0].starts_with("[Quillaven] Java 17")) << rec.log[0];
  EXPECT_EQ(rec.log[1], "[Quillaven] 游戏目录 " + runDir);
  EXPECT_EQ(std::vector<std::string>(rec.log.begin() + 2, rec.log.end()), tail);
  // The process reports its folder with symbolic links resolved, and the temporary folder may be
  // reached through one.
  EXPECT_EQ(tail.front(), "[fakegame] cwd " + std::filesystem::canonical(runDir).string());
  EXPECT_TRUE(contains(tail, "[fakegame] main net.minecraft.client.main.Main"));
  EXPECT_EQ(argAfter(tail, "--username"), "Steve");
  EXPECT_EQ(argAfter(tail, "--version"), opts.id);
  EXPECT_EQ(argAfter(tail, "--gameDir"), runDir);
  EXPECT_EQ(argAfter(tail, "--assetsDir"), game + "/assets");
  EXPECT_EQ(argAfter(tail, "--assetIndex"), "legacy");
  EXPECT_EQ(argAfter(tail, "--uuid"), req.Account.ID);
  // An offline account has no token, so the placeholder is filled with "0".
  EXPECT_EQ(argAfter(tail, "--accessToken"), "0");
  EXPECT_EQ(argAfter(tail, "--userType"), "legacy");
  EXPECT_EQ(argAfter(tail, "--versionType"), "Quillaven");
  for (const std::string& jvm : std::vector<std::string>{
           "-Djava.library.path=" + natives, "-Dminecraft.launcher.brand=Quillaven",
           "-Dminecraft.launcher.version=" + std::string(kVersion), "-Dfakegame.session=0",
           "-Dfakegame.libraries=" + game + "/libraries",
           "-Dfakegame.separator=:", "-Dfakegame.properties={}",
           "-Dfakegame.assets=" + game + "/assets", "-XX:+UseG1GC", "-Dfile.encoding=UTF-8"}) {
    EXPECT_TRUE(contains(tail, "[fakegame] jvm " + jvm)) << jvm;
  }
  for (const std::string& line : tail) {
    // A leftover "${" would mean that a placeholder was passed on unfilled.
    EXPECT_EQ(line.find("${"), std::string::npos) << line;
    EXPECT_EQ(line.find("[Quillaven]"), std::string::npos) << line;
    // No window size was requested, so the arguments that depend on one must be left out
    // altogether.
    EXPECT_EQ(line.find("--width"), std::string::npos) << line;
  }

  EXPECT_EQ(rec.ready, 1);
  EXPECT_EQ(rec.exits, 1);
  EXPECT_EQ(rec.code, 0);
  EXPECT_FALSE(rec.diagnosis);
  EXPECT_GE(rec.played, 1100ms);
  EXPECT_EQ(rec.stages, (std::vector<std::string>{"检查文件", "启动游戏"}));
  InstanceMeta first = meta();
  // The fraction is dropped, not rounded: a run of 1.9 s counts as 1.
  EXPECT_EQ(first.PlayTime, std::chrono::duration_cast<std::chrono::seconds>(rec.played).count());
  // The last-played time is when the game started, not when it ended.
  EXPECT_EQ(
      first.LastPlay,
      std::chrono::duration_cast<std::chrono::seconds>(g->Started.time_since_epoch()).count());
  EXPECT_EQ(sandbox.read("game/versions/" + opts.id + "/options.txt"), "lang:zh_cn\n");
  // The skin is stored under the account ID but has to be copied under the player's name.
  EXPECT_EQ(
      sandbox.read("game/versions/" + opts.id + "/CustomSkinLoader/LocalSkin/skins/Steve.png"),
      "skin-bytes");

  // Play time adds up over launches; an existing options.txt is left alone.
  sandbox.write("game/versions/" + opts.id + "/options.txt", "lang:en_us\n");
  behave("echo=false\nsleep.ms=1100\n");
  // A fresh Recorder, since the counters and the log would otherwise add up across both launches.
  Recorder again;
  ASSERT_TRUE(play(again));
  EXPECT_EQ(again.ready, 0);
  // Each run is cut to whole seconds before it is added, so two runs of 1.6 s give 2, not 3. The
  // expected value has to be built the same way.
  EXPECT_EQ(
      meta().PlayTime,
      first.PlayTime + std::chrono::duration_cast<std::chrono::seconds>(again.played).count());
  EXPECT_EQ(sandbox.read("game/versions/" + opts.id + "/options.txt"), "lang:en_us\n");
}

TEST_F(GameTest, MicrosoftAccountWithSizeServerGraphicsAndPriority) {
  install();
  req.Account = Account{.ID = "0123456789abcdef0123456789abcdef",
                        .Name = "Alex",
                        .Type = "msa",
                        .Token = "secret-access-token-0123456789",
                        .XUID = "2535400000000000"};
  // Without isolation the game runs in the game root, so its properties file goes there too.
  req.Config.Isolation = false;
  req.Config.Width = 1280;
  req.Config.Height = 720;
  req.Config.DedicatedGPU = true;
  req.Config.HighPriority = true;
  req.Config.MemoryMB = 512;
  req.Server = "mc.example.com:25570";
  sandbox.write("data/skins/" + req.Account.ID + ".png", "skin");
  behave("", game);
  Recorder rec;
  auto g = play(rec);
  ASSERT_TRUE(g);
  std::vector<std::string> tail = g->Logs();

  EXPECT_EQ(argAfter(tail, "--gameDir"), game);
  // The game printed its access token; nothing we keep or pass on shows it.
  EXPECT_EQ(argAfter(tail, "--accessToken"), "******");
  // The token also reaches the game inside a JVM argument, so masking has to work within a line
  // and not just on the value after --accessToken.
  EXPECT_TRUE(contains(tail, "[fakegame] jvm -Dfakegame.session=******"));
  for (const std::string& line : rec.log) {
    EXPECT_EQ(line.find(req.Account.Token), std::string::npos) << line;
  }
  EXPECT_EQ(argAfter(tail, "--userType"), "msa");
  EXPECT_EQ(argAfter(tail, "--xuid"), "2535400000000000");
  EXPECT_EQ(argAfter(tail, "--width"), "1280");
  EXPECT_EQ(argAfter(tail, "--height"), "720");
  EXPECT_EQ(argAfter(tail, "--quickPlayMultiplayer"), "mc.example.com:25570");
  // The rule for this argument is not met by joining a server, so it must be dropped while
  // --quickPlayMultiplayer stays.
  EXPECT_FALSE(contains(tail, "[fakegame] arg --quickPlayPath"));
  EXPECT_TRUE(contains(tail, "[fakegame] jvm -Dfakegame.resolution=1280x720"));
  EXPECT_TRUE(contains(tail, "[fakegame] jvm -Xmx512m"));
  EXPECT_TRUE(contains(tail, "[fakegame] env DRI_PRIME=1"));
  // The NVIDIA variables only where its driver runs: elsewhere they break OpenGL.
  bool nvidia = std::filesystem::exists("/proc/driver/nvidia/version");
  // Compared with the driver's presence in both directions: set where it runs, absent where it
  // does not.
  EXPECT_EQ(contains(tail, "[fakegame] env __NV_PRIME_RENDER_OFFLOAD=1"), nvidia);
  EXPECT_EQ(contains(tail, "[fakegame] env __GLX_VENDOR_LIBRARY_NAME=nvidia"), nvidia);
  // A skin file was placed in the data folder above, but for a Microsoft account it must not be
  // copied into the game.
  EXPECT_FALSE(std::filesystem::exists(game + "/CustomSkinLoader"));
  EXPECT_FALSE(std::filesystem::exists(game + "/options.txt"));
  // Either the priority was raised or the log says it was not.
  bool noted = std::any_of(rec.log.begin(), rec.log.end(), [](const std::string& l) {
    return l.starts_with("[Quillaven] ") && l.find("优先级") != std::string::npos;
  });
  // Root can raise the priority, so a note in the log would be wrong there. For other users it
  // depends on the system's limits, so neither outcome is checked.
  bool mayRaise = ::geteuid() == 0;
  if (mayRaise) {
    EXPECT_FALSE(noted);
  }
  EXPECT_EQ(rec.code, 0);
}

TEST_F(GameTest, CrashIsDiagnosedFromItsReport) {
  install();
  // The doubled backslash puts a literal \n escape in the properties file, so the report keeps two
  // lines within one value; a real newline would end it. The printed exception has no known cause,
  // so the memory diagnosis can come from the report alone.
  behave(
      "echo=false\ncrash.text=Exception in thread \"main\" java.lang.IllegalStateException: boom\n"
      "crash.report=---- Minecraft Crash Report ----\\njava.lang.OutOfMemoryError: Java heap "
      "space\n"
      "exit=1\n");
  Recorder rec;
  auto g = play(rec);
  ASSERT_TRUE(g);
  EXPECT_EQ(rec.code, 1);
  ASSERT_TRUE(rec.diagnosis);
  EXPECT_EQ(rec.diagnosis->Title, "游戏内存不足");
  EXPECT_EQ(rec.diagnosis->Fix, "memory");
  EXPECT_TRUE(rec.diagnosis->Report.ends_with("crash-2026-01-01_00.00.00-client.txt"))
      << rec.diagnosis->Report;
  EXPECT_TRUE(
      contains(g->Logs(), "Exception in thread \"main\" java.lang.IllegalStateException: boom"));
}

// A game whose window could not be made may still end with 0; the player must
// hear why it never appeared.
TEST_F(GameTest, CleanExitAfterAStartFailureIsDiagnosed) {
  install();
  behave(
      "echo=false\ncrash.text=java.lang.IllegalStateException: GLFW error 65543: GLX: Failed to "
      "create context: GLXBadFBConfig\nexit=0\n");
  Recorder rec;
  ASSERT_TRUE(play(rec));
  EXPECT_EQ(rec.code, 0);
  // Exit code 0 normally brings no diagnosis, as the first test shows. The recognised start
  // failure in the output is what makes the difference.
  ASSERT_TRUE(rec.diagnosis);
  EXPECT_EQ(rec.diagnosis->Title, "显卡驱动无法创建 OpenGL 环境");
}

TEST_F(GameTest, KillEndsTheGameWithTheSignalsCode) {
  install();
  behave("echo=false\nforever=true\n");
  Recorder rec;
  // Calls Launch directly because play() would wait for an end that does not come by itself.
  auto g = Launch(Context::background(), rec.hooks(), req);
  ASSERT_TRUE(g) << g.error().text();
  // Waits until the fake game is really running, so that Kill meets a live program and not one
  // still starting up.
  ASSERT_TRUE(rec.waitForLine("[fakegame] running until killed"));
  EXPECT_EQ((*g)->Done().wait_for(0s), std::future_status::timeout);
  (*g)->Kill();
  ASSERT_EQ((*g)->Done().wait_for(kGameTimeout), std::future_status::ready);
  // A process ended by a signal is reported as 128 plus its number, so SIGKILL gives 137. That
  // code by itself would be diagnosed as ended by the system.
  EXPECT_EQ(rec.code, 128 + 9);
  ASSERT_TRUE(rec.diagnosis);
  // Our own SIGKILL is not mistaken for the system's out-of-memory killer.
  EXPECT_EQ(rec.diagnosis->Title, "游戏意外退出");
  EXPECT_EQ(rec.exits, 1);
  (*g)->Kill();  // after the end: nothing happens
}

TEST_F(GameTest, TailKeepsTheNewestLinesAndReadinessFiresOnce) {
  install();
  behave(
      "echo=false\nlines=3500\nready.after=0\nready.stream=err\n"
      "ready.again=[Render thread/INFO]: Reloading ResourceManager: vanilla\n");
  Recorder rec;
  auto g = play(rec);
  ASSERT_TRUE(g);
  std::vector<std::string> tail = g->Logs();
  // With 3500 numbered lines the tail runs from 501 to 3500, which is 3000 lines. The oldest are
  // dropped, not the newest.
  ASSERT_EQ(tail.size(), kLogTailLines);
  EXPECT_EQ(tail.front(), "[fakegame] line 501");
  EXPECT_EQ(tail.back(), "[fakegame] line 3500");
  // The log shows a second message that looks like readiness, yet the hook must not fire again.
  EXPECT_EQ(rec.ready, 1);
  // The hook sees what the tail has dropped: the launcher's two lines, the 3500 numbered ones and
  // the two readiness messages.
  EXPECT_EQ(rec.log.size(), 2u + 3500 + 2);
}

TEST_F(GameTest, ExitIsToldWhenTheGameEndsThoughAChildKeepsItsOutputOpen) {
  install();
  // The child lives for 300 s, longer than the 180 s play() waits. If the exit handling waited for
  // the output to close, the launch would time out here.
  behave("echo=false\nlines=3\nchild.seconds=300\n");
  Recorder rec;
  auto g = play(rec);
  ASSERT_TRUE(g);
  EXPECT_EQ(rec.exits, 1);
  EXPECT_EQ(rec.code, 0);
  // Everything the game wrote before it ended still arrived.
  EXPECT_TRUE(contains(rec.log, "[fakegame] line 3"));
  for (const std::string& line : rec.log) {
    // The child would otherwise linger for minutes after the test. Its process number follows the
    // 17 characters of the "[fakegame] child " prefix.
    if (line.starts_with("[fakegame] child ")) ::kill(std::stoi(line.substr(17)), SIGKILL);
  }
}

// A line of 5 MiB is kept cut, and what comes after it is still read: an
// OutOfMemoryError printed next is diagnosed.
TEST_F(GameTest, AHugeLineIsCutAndLaterLinesAreStillDiagnosed) {
  install();
  behave(
      "echo=false\ninvalid.utf8=true\nhuge.line=5242880\n"
      "huge.after=java.lang.OutOfMemoryError: Java heap space\nexit=1\n");
  Recorder rec;
  auto g = play(rec);
  ASSERT_TRUE(g);
  std::vector<std::string> tail = g->Logs();
  // Bytes that are not valid UTF-8 are passed on as they came.
  EXPECT_TRUE(contains(tail, "bad \xff\xfe\x80 end"));
  // The cut line keeps kMaxLogLine bytes and then gets the ellipsis, so the result is slightly
  // longer than the limit.
  EXPECT_TRUE(contains(tail, std::string(kMaxLogLine, 'x') + "…"));
  EXPECT_TRUE(contains(tail, "java.lang.OutOfMemoryError: Java heap space"));
  EXPECT_TRUE(contains(tail, "stderr after huge line"));
  EXPECT_EQ(rec.code, 1);
  ASSERT_TRUE(rec.diagnosis);
  EXPECT_EQ(rec.diagnosis->Title, "游戏内存不足");
}

// 150 lines of 4 MB: what the game keeps and hands on stays small.
TEST_F(GameTest, ManyHugeLinesKeepTheTailSmall) {
  install();
  behave("echo=false\nhuge.line=4000000\nhuge.count=150\n");
  Recorder rec;
  auto g = play(rec);
  ASSERT_TRUE(g);
  size_t kept = 0, handedOn = 0;
  for (const auto& l : g->Logs()) kept += l.size();
  for (const auto& l : rec.log) handedOn += l.size();
  // 150 lines are far below the tail's limit on the number of lines, so it is the limit on bytes
  // that has to hold here.
  EXPECT_LE(kept, kLogTailBytes);
  // Allows for 150 cut lines and one to spare, each with the three bytes of the ellipsis, plus
  // 4096 bytes for the short lines around them.
  EXPECT_LE(handedOn, 151 * (kMaxLogLine + 3) + 4096);
  EXPECT_TRUE(contains(rec.log, "after huge line"));
}

TEST_F(GameTest, CompletesASyntheticVersionFromTheUpstreamThenRuns) {
  fake::Upstream up;
  ASSERT_TRUE(up.start());
  // Maps each public address prefix to a path on the local server, so a request to
  // piston-data.mojang.com arrives under /data/ and can be counted there.
  auto rw = http::UrlRewrite::parse(nlohmann::json{
      {"https://piston-meta.mojang.com/", up.url("/meta/")},
      {"https://piston-data.mojang.com/", up.url("/data/")},
      {"https://libraries.minecraft.net/", up.url("/libs/")},
      {"https://resources.download.minecraft.net/", up.url("/assets/")},
  }
                                        .dump());
  ASSERT_TRUE(rw);
  // Has to be in place before Launch, which would otherwise contact the real servers.
  http::setEndpointRewrite(*rw);
  // Just the version document is put on disk. The client jar, the library and the assets are
  // missing, so the launch has to fetch them. The last argument is the number of asset objects,
  // checked further down.
  sandbox.write("game/versions/" + opts.id + "/" + opts.id + ".json",
                fake::serveFakeVersion(up, opts, 5));
  behave("");
  Recorder rec;
  auto g = play(rec);
  ASSERT_TRUE(g);
  EXPECT_EQ(rec.code, 0);
  EXPECT_GT(rec.progress, 0);
  // Exactly one request: the jar is neither fetched twice nor tried again after a success.
  EXPECT_EQ(up.hits("/data/fake/" + opts.id + "/client.jar"), 1);
  EXPECT_TRUE(std::filesystem::exists(runDir + "/" + opts.id + ".jar"));
  EXPECT_TRUE(std::filesystem::exists(game + "/libraries/com/example/fakelib/1.0/fakelib-1.0.jar"));
  int objects = 0;
  // Searched recursively because the objects lie in subfolders. Since all regular files are
  // counted, a temporary file left behind would make the total wrong.
  for (const auto& e : std::filesystem::recursive_directory_iterator(game + "/assets/objects")) {
    objects += e.is_regular_file();
  }
  EXPECT_EQ(objects, 5);
  std::vector<std::string> tail = g->Logs();
  EXPECT_EQ(argAfter(tail, "--assetIndex"), opts.id);
  EXPECT_TRUE(contains(tail, "[fakegame] main net.minecraft.client.main.Main"));
}

// A wrapper script that writes its argument vector, one per line, next to
// itself and then runs what it was given after its own `options` first
// arguments, as gamemoderun and mangohud do.
std::string recordingWrapper(const testing::TempDir& dir, const std::string& rel, int options = 0) {
  // The arguments are recorded before the shift, so the record includes the wrapper's own options.
  // "$0.argv" places it beside the script. exec replaces the shell, so the exit status of the
  // wrapped program is passed on unchanged.
  std::string file = dir.write(rel, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > "
                                                "\"$0.argv\"\nshift {}\nexec \"$@\"\n",
                                                options));
  // A freshly written script needs the execute permission before it can be started.
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  return file;
}

// Returns the lines that end in a newline; a last piece without one is dropped. The wrapper's
// printf ends each argument with a newline, so nothing is lost there.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

TEST_F(GameTest, InstanceSettingsAndWrappersShapeTheRunAndACrashIsStillDiagnosed) {
  install();
  std::string own = recordingWrapper(sandbox, "bin-own/wrap.sh", 1);
  recordingWrapper(sandbox, "bin-path/gamemoderun");
  // The sandbox folder comes first so that the recording gamemoderun is found before an installed
  // one. The system folders stay on the path for programs that scripts may call.
  testing::ScopedEnv path("PATH", sandbox.file("bin-path") + ":/usr/bin:/bin");
  req.Config.gameMode = true;
  req.Config.MemoryMB = 512;
  req.Config.JvmArgs = "-Dfrom.global=1";
  // These settings are stored with the instance and not in the request, so the launch has to find
  // them there and let them win over the global ones.
  stampMeta(Context::background(), game, opts.id, [&](InstanceMeta& m) {
    m.settings.MemoryMB = 700;
    m.settings.JvmArgs = "-Dfrom.instance=1";
    m.settings.env = std::map<std::string, std::string>{{"QV_OWN_SETTING", "on"}};
    m.settings.Width = 1024;
    m.settings.Height = 768;
    m.settings.wrapper = std::vector<std::string>{own, "--wrapper-flag"};
  });
  behave(
      "env.show=QV_OWN_SETTING\ncrash.text=java.lang.OutOfMemoryError: Java heap space\nexit=1\n");
  Recorder rec;
  auto g = play(rec);
  ASSERT_TRUE(g);
  std::vector<std::string> tail = g->Logs();

  EXPECT_TRUE(contains(tail, "[fakegame] jvm -Xmx700m"));
  EXPECT_TRUE(contains(tail, "[fakegame] jvm -Dfrom.instance=1"));
  // The instance's JVM arguments replace the global ones; the two are not joined.
  EXPECT_FALSE(contains(tail, "[fakegame] jvm -Dfrom.global=1"));
  EXPECT_TRUE(contains(tail, "[fakegame] env QV_OWN_SETTING=on"));
  EXPECT_EQ(argAfter(tail, "--width"), "1024");
  EXPECT_TRUE(contains(rec.log, "[Quillaven] 包装命令 gamemoderun " + own + " --wrapper-flag"));

  // gamemoderun ran the instance's wrapper, which ran Java with the game's arguments.
  std::vector<std::string> outer = linesOf(sandbox.read("bin-path/gamemoderun.argv"));
  ASSERT_GE(outer.size(), 3u);
  // gamemoderun is the outermost wrapper and takes no options here, so its first argument is
  // already the next program to run.
  EXPECT_EQ(outer[0], own);
  EXPECT_EQ(outer[1], "--wrapper-flag");
  std::vector<std::string> inner = linesOf(sandbox.read("bin-own/wrap.sh.argv"));
  ASSERT_GE(inner.size(), 3u);
  // Recorded before the script shifted its own flag away, so Java comes second.
  EXPECT_EQ(inner[0], "--wrapper-flag");
  EXPECT_TRUE(inner[1].ends_with("/bin/java")) << inner[1];
  EXPECT_EQ(inner[2], "-Xmx700m");

  // The game's own output and exit status come through both wrappers.
  EXPECT_EQ(rec.code, 1);
  ASSERT_TRUE(rec.diagnosis);
  EXPECT_EQ(rec.diagnosis->Title, "游戏内存不足");
}

TEST_F(GameTest, WrappersThatDoNotRunTheGameGetTheirOwnDiagnosis) {
  install();
  testing::ScopedEnv path("PATH", sandbox.file("empty-bin") + ":/usr/bin:/bin");
  // Replaces the instance's whole wrapper command, so each call starts from a clean choice.
  auto wrap = [&](std::vector<std::string> argv) {
    stampMeta(Context::background(), game, opts.id,
              [&](InstanceMeta& m) { m.settings.wrapper = argv; });
  };

  // Not installed: the launch fails before anything starts, and says why.
  wrap({"qv-no-such-wrapper", "--x"});
  Recorder missing;
  std::optional<Diagnosis> notStarted;
  // The copy is extended with notStarted, which the Recorder does not fill in.
  Hooks hooks = missing.hooks();
  hooks.notStarted = [&](const Diagnosis& d) { notStarted = d; };
  auto failed = Launch(Context::background(), hooks, req);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "包装命令 qv-no-such-wrapper 无法运行：找不到这个程序");
  ASSERT_TRUE(notStarted);
  EXPECT_EQ(notStarted->Title, "包装命令 qv-no-such-wrapper 无法运行");
  // No process was started, so the exit hook has nothing to report.
  EXPECT_EQ(missing.exits, 0);

  // Installed but unable to run Java: its "not found" status is the diagnosis.
  std::string broken = sandbox.write("bin/broken.sh", "#!/bin/sh\nexec /no/such/java \"$@\"\n");
  std::filesystem::permissions(broken, std::filesystem::perms::owner_all);
  wrap({broken});
  Recorder rec;
  ASSERT_TRUE(play(rec));
  // 127 is the shell's status for a program it could not find. The script itself did start, so
  // this goes through the normal exit handling and not through notStarted.
  EXPECT_EQ(rec.code, 127);
  ASSERT_TRUE(rec.diagnosis);
  EXPECT_EQ(rec.diagnosis->Title, "包装命令 " + broken + " 无法运行");

  // Game mode without gamemoderun installed: the game starts directly and the log says so.
  stampMeta(Context::background(), game, opts.id,
            [&](InstanceMeta& m) { m.settings.wrapper.reset(); });
  // The wrapper was cleared just before, so game mode is the one thing left that could wrap the
  // launch.
  req.Config.gameMode = true;
  behave("echo=false\n");
  Recorder plain;
  ASSERT_TRUE(play(plain));
  EXPECT_EQ(plain.code, 0);
  EXPECT_TRUE(std::any_of(plain.log.begin(), plain.log.end(), [](const std::string& l) {
    return l == "[Quillaven] 游戏模式这次没有生效：找不到 gamemoderun（没有安装 gamemode）";
  }));
}

TEST_F(GameTest, FailuresBeforeTheStart) {
  Recorder rec;
  req.ID = "nope";
  auto missing = Launch(Context::background(), rec.hooks(), req);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "找不到实例 nope");

  // Completion and Java both fail: the completion error is the one reported.
  fake::Upstream up;
  ASSERT_TRUE(up.start());
  auto rw = http::UrlRewrite::parse(
      nlohmann::json{{"https://piston-data.mojang.com/", up.url("/data/")}}.dump());
  ASSERT_TRUE(rw);
  http::setEndpointRewrite(*rw);
  req.ID = opts.id;
  // Starts from a complete version; the lines below then replace its document and remove its jar
  // so that completion has something it must download.
  install();
  auto doc = nlohmann::json::parse(fake::fakeVersionDocument(opts));
  // The local server offers nothing at this address, so the download has to fail.
  doc["downloads"] = {{"client",
                       {{"url", "https://piston-data.mojang.com/missing.jar"},
                        {"sha1", std::string(40, 'a')},
                        {"size", 10}}}};
  sandbox.write("game/versions/" + opts.id + "/" + opts.id + ".json", doc.dump());
  std::filesystem::remove(runDir + "/" + opts.id + ".jar");
  // The folder does not exist, so the Java check fails as well and both errors compete.
  req.Config.JavaMode = "manual";
  req.Config.JavaPath = sandbox.file("no-java");
  auto both = Launch(Context::background(), rec.hooks(), req);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().text().find("手动指定的 Java 无效"), std::string::npos)
      << both.error().text();
  // Shows that completion really tried the download and did not fail for some other reason.
  EXPECT_GT(up.hits("/data/missing.jar"), 0);

  // A Java that looks fine but cannot be started.
  install();
  // This release file makes the folder pass for a Java 17 installation, so the failure comes when
  // the program is started and not while Java is being chosen.
  sandbox.write("java/release", "JAVA_VERSION=\"17.0.1\"\n");
  sandbox.write("java/bin/java", "not a program");
  req.Config.JavaPath = sandbox.file("java");
  auto unstartable = Launch(Context::background(), rec.hooks(), req);
  ASSERT_FALSE(unstartable);
  EXPECT_TRUE(unstartable.error().text().starts_with("无法启动 Java："))
      << unstartable.error().text();

  // A launch cancelled before the start starts nothing.
  req.Config.JavaMode = "auto";
  auto [ctx, cancel] = Context::background().withCancel();
  // Cancelled before Launch is called, so the result does not depend on timing.
  cancel();
  auto cancelled = Launch(ctx, rec.hooks(), req);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().isCancelled()) << cancelled.error().text();
  // The same Recorder served all four launches, so this covers each of them.
  EXPECT_EQ(rec.exits, 0);
}

}  // namespace
}  // namespace qv
