// Entry: find the folders, start the local service, show the page in the
// desktop window (or, headless, print its address).

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/version.hpp"
#include "entry/command_line.hpp"
#include "entry/game_log_printer.hpp"
#include "entry/hand_over.hpp"
#include "platform/instance_lock.hpp"
#include "platform/local_channel.hpp"
#include "platform/paths.hpp"
#include "platform/stop_signal.hpp"
#include "service/app.hpp"
#include "window/app_claim.hpp"
#include "window/desktop.hpp"

namespace {

bool headless = false;

[[noreturn]] void fatal(const std::string& message) {
  fmt::print(stderr, "Quillaven 雀岚启动器: {}\n", message);
  if (!headless) qv::window::Host::showError(message);
  std::exit(1);
}

constexpr const char* kAppIdPrefix = "org.quillaven.Quillaven.";
// How long a later start tries to reach a launcher that holds the data
// folder's lock but may still be starting.
constexpr auto kHandOverWait = std::chrono::seconds(10);

// A later start on a data folder whose lock another launcher holds: hands its
// command line over and ends with that launcher's answer.
int handOver(const std::string& name, const std::vector<std::string>& args) {
  auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
  qv::Result<std::string> answer = qv::fail("");
  do {
    answer = qv::platform::sendOverChannel(name, qv::entry::encodeArgs(args), kHandOverWait);
    if (answer) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  if (!answer) {
    fmt::print(stderr,
               "Quillaven 雀岚启动器: 这个数据文件夹已有一个启动器在运行，但无法联系它：{}\n",
               answer.error().text());
    return 1;
  }
  auto done = qv::entry::decodeAnswer(*answer);
  if (!done) {
    fmt::print(stderr, "Quillaven 雀岚启动器: {}\n", done.error().text());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qv::platform::holdStopSignals();

  std::vector<std::string> args(argv + 1, argv + argc);
  auto line = qv::entry::parseCommandLine(args);
  if (!line) {
    fmt::print(stderr, "Quillaven 雀岚启动器: {}\n", line.error().text());
    return qv::entry::kUsageStatus;
  }
  if (line->help) {
    fmt::print("{}", qv::entry::helpText());
    return 0;
  }
  if (line->version) {
    fmt::print("Quillaven 雀岚启动器 {}\n", qv::kVersion);
    return 0;
  }

  headless = line->headless;
  if (!headless && !qv::window::Host::openDisplay()) {
    fmt::print(
        stderr,
        "Quillaven 雀岚启动器: 无法打开图形界面，以无窗口模式运行；请在浏览器中打开下面的地址。\n");
    headless = true;
  }

  auto [dataDir, baseDir] = qv::platform::paths();
  // One launcher per data folder. With a window the desktop's own means come
  // first, so the running launcher raises its window; the folder's lock holds
  // for every mode.
  const std::string name = qv::entry::instanceName(dataDir);
  std::unique_ptr<qv::window::AppClaim> claim;
  if (!headless) {
    claim = qv::window::AppClaim::claim(kAppIdPrefix + name);
    if (claim && claim->remote()) return claim->forward(argc, argv);
  }
  auto lock = qv::platform::InstanceLock::acquire(dataDir);
  if (!lock) fatal(lock.error().text());
  if (!*lock) return handOver(name, args);

  auto app = qv::App::New(dataDir, baseDir);
  // The hook is fixed before serving; the window it minimises comes later.
  auto window = std::make_shared<std::atomic<qv::window::Desktop*>>(nullptr);
  app->setOnLaunched([window](bool closeOnLaunch) {
    if (auto* d = window->load()) d->gameReady(closeOnLaunch);
  });
  auto url = app->Serve("127.0.0.1:0");
  if (!url) fatal("无法启动本地服务：" + url.error().text());

  // What a command line asks of this launcher, its own or a later start's.
  std::once_flag printing;
  auto carryOut = [&](const qv::entry::CommandLine& asked) -> qv::Status {
    if (auto* d = window->load()) d->present();
    if (headless && !asked.launch.empty())
      std::call_once(printing, [&] { qv::entry::printGameLogs(*app); });
    return qv::entry::carryOut(*app, asked);
  };
  auto handedOver = [&](const std::vector<std::string>& given) -> qv::Status {
    auto asked = qv::entry::parseCommandLine(given);
    if (!asked) return qv::fail(asked.error().text());
    return carryOut(*asked);
  };
  // Without it a later start only learns that a launcher runs here.
  auto channel = qv::platform::ChannelServer::listen(name, [&](const std::string& message) {
    auto given = qv::entry::decodeArgs(message);
    if (!given) return qv::entry::encodeAnswer(qv::fail(given.error().text()));
    return qv::entry::encodeAnswer(handedOver(*given));
  });
  if (claim) {
    claim->onCommandLine([&](const std::vector<std::string>& given) {
      auto done = handedOver(given);
      return done ? std::string() : done.error().text();
    });
  }

  if (headless) {
    fmt::print("{}\n", *url);
    std::fflush(stdout);
    if (auto launched = carryOut(*line); !launched)
      fmt::print(stderr, "Quillaven 雀岚启动器: {}\n", launched.error().text());
    qv::platform::waitForStopSignal();
    std::_Exit(0);
  }

  auto desktop = qv::window::Desktop::open(*url, dataDir);
  if (!desktop) fatal(qv::window::noWebEngineMessage());
  qv::window::Desktop* d = desktop->get();
  window->store(d);
  // A stop signal ends the launcher as closing the window does.
  std::thread([] {
    qv::platform::waitForStopSignal();
    std::_Exit(0);
  }).detach();
  if (!line->launch.empty()) {
    // Reported as the play button's launch is: the page shows its task.
    if (auto launched = carryOut(*line); !launched)
      fmt::print(stderr, "Quillaven 雀岚启动器: {}\n", launched.error().text());
  }
  d->run();
  // A running game is a process of its own and keeps running.
  std::_Exit(0);
}
