#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/json_text.hpp"
#include "service/app.hpp"
#include "support/service_fixture.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

class RunnerTest : public testing::ServiceTest {
 protected:
  void SetUp() override { startService(); }
};

TEST_F(RunnerTest, OneTaskAtATimeAndItsEndIsAnnounced) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  ASSERT_TRUE(app->background("安装 1.20.1", [&](const Context&) -> Status {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    return {};
  }));
  EXPECT_EQ(events->next("task"), (json{{"label", "安装 1.20.1"}, {"state", "start"}}));
  EXPECT_EQ(app->busy(), "安装 1.20.1");

  auto second = app->background("安装 1.19.4", [](const Context&) -> Status { return {}; });
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "正在安装 1.20.1，请稍候");

  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(events->next("task"), (json{{"label", "安装 1.20.1"}, {"state", "done"}}));
  EXPECT_EQ(app->busy(), "");  // already idle when the end is announced
}

TEST_F(RunnerTest, ErrorsAndCancellationAreTold) {
  ASSERT_TRUE(
      app->background("修复", [](const Context&) -> Status { return fail("下载失败：坏了"); }));
  events->next("task");
  EXPECT_EQ(events->next("task"),
            (json{{"label", "修复"}, {"state", "error"}, {"error", "下载失败：坏了"}}));

  ASSERT_TRUE(app->background("启动 a", [](const Context& ctx) -> Status {
    ctx.waitDone(60s);
    return fail(Error::wrap("下载失败：", *ctx.err()));
  }));
  events->next("task");
  app->cancelTask();
  json end = events->next("task");
  EXPECT_EQ(end["state"], "cancelled");
  EXPECT_EQ(end["label"], "启动 a");

  app->cancelTask();  // nothing running: nothing happens
  EXPECT_EQ(app->busy(), "");
}

// The scheduled flush and the direct flushes before "ready" and "exit" run on
// different threads; every line must still arrive once, in order, and before
// the event that follows its direct flush. Many short "launches" whose output
// runs up to the last moment give the threads every chance to overtake.
TEST_F(RunnerTest, LogLinesKeepTheirOrderAndPrecedeReadyAndExit) {
  auto queue = app->subscribe();
  constexpr int kRounds = 40;
  constexpr int kLines = 3000;
  std::thread game([&] {
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kLines; ++i) {
        app->logLine(std::to_string(round) + " " + std::to_string(i));
        if (i == kLines / 2) {
          app->flushLogs();
          app->emitWait("ready", round);
        }
        if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      // The exit watcher's flush, on a thread of its own like the real one.
      std::thread([&] {
        app->flushLogs();
        app->emitWait("exit", round);
      }).join();
    }
  });

  int round = 0, next = 0, exits = 0;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (exits < kRounds && std::chrono::steady_clock::now() < deadline) {
    for (const EventText& text : queue->takeAll(100ms)) {
      json ev = parseJSON(*text);
      if (ev["type"] == "logs") {
        for (const auto& line : ev["data"]) {
          ASSERT_EQ(line.get<std::string>(), std::to_string(round) + " " + std::to_string(next));
          if (++next == kLines) ++round, next = 0;
        }
      } else if (ev["type"] == "ready") {
        ASSERT_EQ(ev["data"], round);
        ASSERT_EQ(next, kLines / 2 + 1);
      } else if (ev["type"] == "exit") {
        ASSERT_EQ(ev["data"].get<int>() + 1, round);  // all of its lines came first
        ASSERT_EQ(next, 0);
        ++exits;
      }
    }
  }
  game.join();
  EXPECT_EQ(exits, kRounds);
}

}  // namespace
}  // namespace qv
