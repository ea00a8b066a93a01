/*
 * Runs the launcher as a child process and talks to it over local HTTP. The constructor puts a
 * stub opener first on PATH, starts the program and takes the port and token from its first output
 * line; call needs both. A background thread then collects both pipes until they close, which is
 * why wait and the destructor join it only after the process has ended.
 */
#include "launcher_process.hpp"

#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <regex>

namespace qv::testing {

LauncherProcess::LauncherProcess(const std::string& dataDir, const std::string& endpointsFile,
                                 Mode mode, std::vector<std::string> extraArgs)
    : mode_(mode) {
  // Nothing the launcher opens may reach the desktop of the machine running the tests.
  std::string stubs = dataDir + "/stub-bin";
  std::filesystem::create_directories(stubs);
  {
    std::ofstream opener(stubs + "/xdg-open");
    opener << "#!/bin/sh\necho \"$@\" >> \"" << dataDir << "/opened.txt\"\n";
  }
  ::chmod((stubs + "/xdg-open").c_str(), 0755);
  const char* path = std::getenv("PATH");

  platform::ProcessSpec spec;
  spec.program = std::string(QV_BINARY_DIR) + "/quillaven";
  if (mode == Mode::Headless) spec.args = {"--headless"};
  spec.args.insert(spec.args.end(), extraArgs.begin(), extraArgs.end());
  spec.extraEnv = {{"QUILLAVEN_DATA", dataDir},
                   {"QUILLAVEN_ENDPOINTS", endpointsFile},
                   {"XDG_CONFIG_HOME", dataDir + "/xdg-config"},
                   {"XDG_DATA_HOME", dataDir + "/xdg-data"},
                   {"PATH", stubs + ":" + (path ? path : "/usr/bin:/bin")}};
  // Replaces the program, arguments and environment set above, since a Windows program needs its
  // paths in Windows form.
  if (mode == Mode::WineHeadless) {
    spec.program = "/usr/bin/wine";
    spec.args = {windowsLauncher(), "--headless"};
    std::string build = std::filesystem::path(windowsLauncher()).parent_path().string();
    spec.extraEnv = {{"QUILLAVEN_DATA", windowsPath(dataDir)},
                     {"QUILLAVEN_ENDPOINTS", windowsPath(endpointsFile)},
                     {"WINEPREFIX", build + "/wineprefix"},
                     {"WINEDEBUG", "-all"}};
  }
  auto proc = platform::Process::start(spec);
  if (!proc) return;
  proc_ = std::move(*proc);

  // Headless, the first line on standard output is the page's address.
  std::string line;
  char c;
  // Reads single bytes so that nothing after the newline is taken from the drain thread. Window
  // mode skips this and leaves all output to that thread.
  while (mode != Mode::Window && line.size() < 4096) {
    auto n = proc_->read(platform::Stream::Out, &c, 1);
    if (!n || *n == 0 || c == '\n') break;
    if (c != '\r') line += c;
  }
  std::smatch m;
  if (std::regex_match(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/#([0-9a-f]{32}))"))) {
    port_ = std::stoi(m[1]);
    token_ = m[2];
  } else {
    out_ = line;
  }
  // Keep both pipes drained so the launcher never blocks on them.
  drain_ = std::thread([this, p = proc_.get()] {
    auto keep = [p](platform::Stream s, std::string& into) {
      char buf[4096];
      while (true) {
        auto n = p->read(s, buf, sizeof buf);
        if (!n || *n == 0) break;
        into.append(buf, *n);
      }
    };
    // Each pipe has its own reader; taking them in turn could leave one full while the other is
    // awaited.
    std::thread err([&] { keep(platform::Stream::Err, err_); });
    keep(platform::Stream::Out, out_);
    err.join();
  });
}

std::string LauncherProcess::windowsLauncher() {
  // An empty variable counts as unset.
  const char* build = std::getenv("QV_WINDOWS_BUILD");
  return std::string(build && *build ? build : QV_SOURCE_DIR "/build-windows") + "/quillaven.exe";
}

std::string LauncherProcess::wineMissing() {
  if (::access("/usr/bin/wine", X_OK) != 0) return "wine is not installed";
  if (::access(windowsLauncher().c_str(), R_OK) != 0)
    return windowsLauncher() + " is missing: run scripts/windows.sh";
  return {};
}

std::string LauncherProcess::windowsPath(const std::string& linuxPath) {
  // Wine shows the Linux root as drive Z:, so /tmp/a becomes Z:\tmp\a; the path must be absolute.
  std::string out = "Z:" + linuxPath;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

Result<int64_t> LauncherProcess::wait() {
  if (!proc_) return fail("没有启动");
  auto code = proc_->wait();
  if (drain_.joinable()) drain_.join();
  return code;
}

LauncherProcess::~LauncherProcess() {
  if (proc_) {
    // Without the kill, wait would last as long as the launcher runs.
    proc_->kill();
    (void)proc_->wait();
  }
  if (drain_.joinable()) drain_.join();
}

json LauncherProcess::call(const std::string& method, const std::string& body) const {
  httplib::Client cli("127.0.0.1", port_);
  cli.set_read_timeout(60, 0);
  auto res = cli.Post(("/api/" + method).c_str(), {{"X-Token", token_}}, body, "application/json");
  // A failed connection becomes an ordinary error reply, so tests check one shape.
  if (!res) return json{{"error", "no answer: " + httplib::to_string(res.error())}};
  // With exceptions off, a body that isn't JSON gives a discarded value instead of throwing.
  return json::parse(res->body, nullptr, false);
}

}  // namespace qv::testing
