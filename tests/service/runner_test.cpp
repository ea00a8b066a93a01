#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/json_text.hpp"
#include "service/app.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using qv::testing::ScopedEnv;
using qv::testing::TempDir;

// Collects the events the service publishes, straight from a subscriber queue.
class EventLog {
 public:
  explicit EventLog(App& app) : queue_(app.subscribe()) {}
  // Waits for the next event of this type and returns its data.
  json next(const std::string& type) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      while (!pending_.empty()) {
        json ev = parseJSON(*pending_.front());
        pending_.pop_front();
        if (ev["type"] == type) return ev["data"];
      }
      pending_ = queue_->takeAll(100ms);
    }
    ADD_FAILURE() << "no " << type << " event";
    return nullptr;
  }

 private:
  std::shared_ptr<EventQueue> queue_;
  std::deque<EventText> pending_;
};

class RunnerTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
  std::unique_ptr<App> app = App::New(dir.file("data"), dir.path(), App::Startup::Skip);
  EventLog events{*app};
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
  EXPECT_EQ(events.next("task"), (json{{"label", "安装 1.20.1"}, {"state", "start"}}));
  EXPECT_EQ(app->busy(), "安装 1.20.1");

  auto second = app->background("安装 1.19.4", [](const Context&) -> Status { return {}; });
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "正在安装 1.20.1，请稍候");

  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(events.next("task"), (json{{"label", "安装 1.20.1"}, {"state", "done"}}));
  EXPECT_EQ(app->busy(), "");  // already idle when the end is announced
}

TEST_F(RunnerTest, ErrorsAndCancellationAreTold) {
  ASSERT_TRUE(app->background("修复", [](const Context&) -> Status { return fail("下载失败：坏了"); }));
  events.next("task");
  EXPECT_EQ(events.next("task"), (json{{"label", "修复"}, {"state", "error"}, {"error", "下载失败：坏了"}}));

  ASSERT_TRUE(app->background("启动 a", [](const Context& ctx) -> Status {
    ctx.waitDone(60s);
    return fail(Error::wrap("下载失败：", *ctx.err()));
  }));
  events.next("task");
  app->cancelTask();
  json end = events.next("task");
  EXPECT_EQ(end["state"], "cancelled");
  EXPECT_EQ(end["label"], "启动 a");

  app->cancelTask();  // nothing running: nothing happens
  EXPECT_EQ(app->busy(), "");
}

}  // namespace
}  // namespace qv
