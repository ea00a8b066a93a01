#pragma once
// Small helpers the window tests share: running the desktop tools (xdotool,
// xprop, import) on the test's own display, finding the launcher's window and
// saving screenshots for a person to look at.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace qv::testing {

// Runs a shell command line and returns what it printed on standard output.
inline std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The id of the launcher's visible window now, or "".
inline std::string launcherWindow() {
  std::string id = sh("xdotool search --onlyvisible --name '^Quillaven 雀岚启动器$' 2>/dev/null");
  return id.substr(0, id.find('\n'));
}

// The id of the launcher's visible window, or "" when none shows up in time.
inline std::string waitForLauncherWindow(std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (std::string id = launcherWindow(); !id.empty()) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return "";
}

// Saves the whole screen as build/screenshots/window/<name>.png; its path.
inline std::string screenshot(const std::string& name) {
  std::string shots = std::string(QV_BINARY_DIR) + "/screenshots/window";
  std::filesystem::create_directories(shots);
  std::string file = shots + "/" + name + ".png";
  sh("import -window root '" + file + "'");
  return file;
}

}  // namespace qv::testing
