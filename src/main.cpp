// Entry: find the folders, start the local service, show the page.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "platform/paths.hpp"
#include "service/app.hpp"

namespace {

[[noreturn]] void fatal(const std::string& message) {
  // FIXME: show a dialog as well once the desktop window exists.
  fmt::print(stderr, "Quillaven 雀岚启动器: {}\n", message);
  std::exit(1);
}

// Until the desktop window exists the service runs until the process is
// asked to stop.
void waitForStopSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  sigwait(&set, &sig);
}

// The command line has one switch, "--headless": serve without a window.
bool headlessAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--headless") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // FIXME: until the desktop window exists every start is headless.
  [[maybe_unused]] const bool headless = headlessAsked(argc, argv);

  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto [dataDir, baseDir] = qv::platform::paths();
  auto app = qv::App::New(dataDir, baseDir);
  auto url = app->Serve("127.0.0.1:0");
  if (!url) fatal("无法启动本地服务：" + url.error().text());
  fmt::print("{}\n", *url);
  std::fflush(stdout);
  waitForStopSignal();
  std::_Exit(0);
}
