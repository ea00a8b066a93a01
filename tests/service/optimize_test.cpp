// The optimisation methods through the service. GSettings keeps everything
// in memory here, with its own copy of the desktop's schema: no test may
// touch the settings of whoever runs it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/json_text.hpp"
#include "service/app.hpp"
#include "support/service_fixture.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using qv::testing::ScopedEnv;

// Runs before any test, so GSettings sees this environment when it first starts.
class PrivateDesktopSettings : public ::testing::Environment {
 public:
  void SetUp() override {
    // The memory backend keeps changes inside this process, and the local VFS setting keeps GIO
    // from loading another file system layer. Both are read when GIO first needs them, so they
    // must be set this early.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GIO_USE_VFS", "local", 1);
    if (std::getenv("GSETTINGS_SCHEMA_DIR")) return;  // a case chose its own
    // A schema with a single key that defaults to true, which is why the sticky state starts as
    // on.
    std::string xml = dir_.write("schemas/org.gnome.desktop.a11y.keyboard.gschema.xml",
                                 "<schemalist><schema id=\"org.gnome.desktop.a11y.keyboard\" "
                                 "path=\"/org/gnome/desktop/a11y/keyboard/\">"
                                 "<key name=\"enable\" type=\"b\"><default>true</default></key>"
                                 "</schema></schemalist>");
    // The result is 0 only if the tool exists and accepts the schema; a missing tool makes the
    // shell return an error, and the tests of the fixture are then skipped.
    compiled_ =
        std::system(("glib-compile-schemas '" + dir_.file("schemas") + "' 2>/dev/null").c_str()) ==
        0;
    setenv("GSETTINGS_SCHEMA_DIR", dir_.file("schemas").c_str(), 1);
  }
  static bool compiled() { return compiled_; }

 private:
  // A member rather than a local, because the compiled schema must stay on disk for as long as
  // tests may read it.
  testing::TempDir dir_;
  static inline bool compiled_ = false;
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the object and deletes it.
const auto* const kSettings = ::testing::AddGlobalTestEnvironment(new PrivateDesktopSettings);

class OptimizeTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so no service is started for a skipped test.
    if (!PrivateDesktopSettings::compiled())
      GTEST_SKIP() << "glib-compile-schemas is not available";
    // The files must be in place before startService. The 8 threads are a low starting value, so
    // that the rise made by optimizeAll can be seen.
    sandbox.write("data/config.json",
                  R"({"threads":8,"gameDir":")" + sandbox.file("game") + R"("})");
    sandbox.write("game/versions/vanilla/vanilla.json",
                  R"({"id":"vanilla","mainClass":"net.minecraft.client.main.Main"})");
    sandbox.write("game/versions/fab/fab.json",
                  R"({"id":"fab","mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient"})");
    startService();
  }
  // Blocks until a task has ended and consumes its end event, so the next wait does not see an old
  // one.
  void waitIdle() { events->taskEnd(); }
};

TEST_F(OptimizeTest, StickyShortcutAndGraphicsSetting) {
  // Sticky is on here by the schema's default. The memory backend keeps a change for the rest of
  // the process, so within one process this must run before a test that turns it off.
  EXPECT_EQ(call("optimizeState"), (json{{"supported", true}, {"sticky", true}}));
  EXPECT_EQ(call("setSticky", {{"on", false}}), nullptr);
  EXPECT_EQ(call("optimizeState")["sticky"], false);
  json cfg = call("setGPU", {{"ON", true}});
  EXPECT_EQ(cfg["dedicatedGpu"], true);
  EXPECT_EQ(app->store().Get().DedicatedGPU, true);
  EXPECT_EQ(call("setGPU", {{"on", false}})["dedicatedGpu"], false);
}

TEST_F(OptimizeTest, OptimizeAllAppliesEveryStepAndInstallsModsOnlyForLoaderInstances) {
  const std::string done = "已完成：关闭粘滞键弹窗、独立显卡运行、提高进程优先级、新实例默认中文";
  EXPECT_EQ(call("optimizeAll"), done);
  Config c = app->store().Get();
  EXPECT_TRUE(c.HighPriority && c.DedicatedGPU && c.ZhCN);
  EXPECT_EQ(c.Threads, 64);
  EXPECT_EQ(call("optimizeState")["sticky"], false);
  // An instance without a mod loader gets the same message as no instance at all, and no task is
  // started for it.
  EXPECT_EQ(call("optimizeAll", {{"instance", "vanilla"}}), done);
  EXPECT_EQ(app->busy(), "");

  // The thread count is only ever raised: 8 became 64 above, while 128 stays as it is.
  app->store().Update([](Config& cfg) { cfg.Threads = 128; });
  EXPECT_EQ(call("optimizeAll", {{"instance", "fab"}}), done + "；正在为当前实例安装性能模组");
  EXPECT_EQ(app->store().Get().Threads, 128);
  EXPECT_EQ(next("task"), (json{{"label", "安装性能优化模组"}, {"state", "start"}}));
  waitIdle();

  // Occupies the single task slot until it is cancelled or 60 seconds pass. The other steps of
  // optimizeAll still apply meanwhile and only the mods are put off, whereas perfMods has nothing
  // else to do and is refused.
  ASSERT_TRUE(app->background("安装 1.20.1", [](const Context& ctx) -> Status {
    ctx.waitDone(60s);
    return ctx.check();
  }));
  EXPECT_EQ(call("optimizeAll", {{"instance", "fab"}}),
            done + "；正在安装 1.20.1，性能模组请稍后再装");
  EXPECT_EQ(call("perfMods", {{"instance", "fab"}}), (json{{"error", "正在安装 1.20.1，请稍候"}}));
  app->cancelTask();
  waitIdle();
}

TEST_F(OptimizeTest, PerfModsTaskReportsWhatItInstalled) {
  // A name that leads out of the versions directory is refused before a task starts; a plain
  // instance is accepted and its task finds nothing to install.
  EXPECT_EQ(call("perfMods", {{"instance", "../x"}}), (json{{"error", "无效实例"}}));
  EXPECT_EQ(call("perfMods", {{"instance", "vanilla"}}), nullptr);
  EXPECT_EQ(next("fixed"), "性能模组都已装好，或没有适合这个版本的");
  waitIdle();
}

TEST_F(OptimizeTest, WithoutTheDesktopSettingTheStepIsLeftOut) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedEnv schemas("GSETTINGS_SCHEMA_DIR", sandbox.mkdir("no-schemas"));
  EXPECT_EXIT(
      {
        json state = call("optimizeState");
        json message = call("optimizeAll");
        std::exit(state == json{{"supported", false}, {"sticky", false}} &&
                          message == "已完成：独立显卡运行、提高进程优先级、新实例默认中文"
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv
