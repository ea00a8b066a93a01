// Entry: find the folders, start the local service, show the page in the
// desktop window (or, headless, print its address).

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "platform/paths.hpp"
#include "service/app.hpp"
#include "window/desktop.hpp"

namespace {

bool headless = false;

[[noreturn]] void fatal(const std::string& message) {
  fmt::print(stderr, "Quillaven 雀岚启动器: {}\n", message);
  if (!headless) qv::window::Host::showError(message);
  std::exit(1);
}

void waitForStopSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  sigwait(&set, &sig);
}

// A thread a library started while loading, before main could block the stop
// signals, may still be handed one; there it ends the launcher the same way
// instead of killing it by the signal's default action.
void exitOnStopSignal(int) { std::_Exit(0); }

// The command line has one switch, "--headless": serve without a window.
bool headlessAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--headless") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction stop {};
  stop.sa_handler = exitOnStopSignal;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  // Block the stop signals before our own threads start, so sigwait sees them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  headless = headlessAsked(argc, argv);
  if (!headless && !qv::window::Host::openDisplay()) {
    fmt::print(
        stderr,
        "Quillaven 雀岚启动器: 无法打开图形界面，以无窗口模式运行；请在浏览器中打开下面的地址。\n");
    headless = true;
  }

  auto [dataDir, baseDir] = qv::platform::paths();
  auto app = qv::App::New(dataDir, baseDir);
  // The hook is fixed before serving; the window it minimises comes later.
  auto window = std::make_shared<std::atomic<qv::window::Desktop*>>(nullptr);
  app->setOnLaunched([window](bool closeOnLaunch) {
    if (auto* d = window->load()) d->gameReady(closeOnLaunch);
  });
  auto url = app->Serve("127.0.0.1:0");
  if (!url) fatal("无法启动本地服务：" + url.error().text());

  if (headless) {
    fmt::print("{}\n", *url);
    std::fflush(stdout);
    waitForStopSignal();
    std::_Exit(0);
  }

  auto desktop = qv::window::Desktop::open(*url, dataDir);
  if (!desktop) fatal(qv::window::noWebEngineMessage());
  qv::window::Desktop* d = desktop->get();
  window->store(d);
  // A stop signal ends the launcher as closing the window does.
  std::thread([] {
    waitForStopSignal();
    std::_Exit(0);
  }).detach();
  d->run();
  // A running game is a process of its own and keeps running.
  std::_Exit(0);
}
