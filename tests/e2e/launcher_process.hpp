#pragma once
// The launcher binary started for a test, with its data folder, endpoint
// rewrite and a stub opener, and a small RPC client for its loopback service.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace qv::testing {

using json = nlohmann::ordered_json;

class LauncherProcess {
 public:
  // Headless, the tests talk to the service at the address it prints; with
  // its window, nothing is printed and the test drives the page in it.
  // WineHeadless runs the Windows build's launcher (windowsLauncher()) under
  // wine, headless, with its folders given as Windows paths.
  enum class Mode { Headless, Window, WineHeadless };

  // The Windows build's launcher and wine, or why they cannot run here.
  static std::string windowsLauncher();
  static std::string wineMissing();
  // A Linux path as the Windows launcher under wine names it ("Z:\tmp\x").
  static std::string windowsPath(const std::string& linuxPath);

  // `dataDir` becomes QUILLAVEN_DATA; `endpointsFile` QUILLAVEN_ENDPOINTS;
  // `extraArgs` follow the mode's own.
  LauncherProcess(const std::string& dataDir, const std::string& endpointsFile,
                  Mode mode = Mode::Headless, std::vector<std::string> extraArgs = {});
  ~LauncherProcess();

  // Headless: the address was read. With a window: the process runs.
  bool started() const { return mode_ == Mode::Window ? proc_ != nullptr : port_ > 0; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

  // POSTs to /api/<method>; returns the whole envelope ({"result":…} or {"error":…}).
  json call(const std::string& method, const std::string& body = "{}") const;

  // Waits for the launcher to end and returns its exit code.
  Result<int64_t> wait();
  // What it printed after the address (all of it with a window, or when no
  // address came), once it ended.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  Mode mode_;
  std::unique_ptr<platform::Process> proc_;
  std::thread drain_;
  std::string out_, err_;
  int port_ = 0;
  std::string token_;
};

}  // namespace qv::testing
