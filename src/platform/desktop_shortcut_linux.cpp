// The application menu reads $XDG_DATA_HOME/applications; the desktop folder
// is whatever `xdg-user-dir DESKTOP` names, when it names one of its own.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/command_output.hpp"
#include "platform/desktop_shortcut.hpp"
#include "platform/fs.hpp"

namespace qv::platform {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string home() { return env("HOME"); }

std::string applicationsDir() {
  std::string data = env("XDG_DATA_HOME");
  if (data.empty() || data.front() != '/') data = home() + "/.local/share";
  return data + "/applications";
}

// The program of that name on PATH, or "".
std::string onPath(const std::string& name) {
  std::string path = env("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

// The desktop folder, or "" where the desktop keeps none apart from the home
// folder (xdg-user-dir then names the home folder itself).
std::string desktopDir() {
  std::string program = onPath("xdg-user-dir");
  if (program.empty()) return "";
  auto out = runCommand(program, {"DESKTOP"}, std::chrono::seconds(5), 4096);
  if (!out || out->exitCode != 0) return "";
  std::string dir = out->output;
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '/')) dir.pop_back();
  if (dir.empty() || dir.front() != '/' || dir == home()) return "";
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return dir;
}

std::string fileName(const std::string& key) {
  return "org.quillaven.Quillaven." + key + ".desktop";
}

bool validKey(const std::string& key) {
  if (key.empty() || key.size() > 128) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return key.front() != '.';
}

// The running program, so a shortcut starts the same build that made it.
std::string ownProgram() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("quillaven");
}

}  // namespace

Result<std::vector<std::string>> writeShortcut(Shortcut shortcut,
                                               const std::vector<std::string>& arguments) {
  if (!validKey(shortcut.key)) return fail("无效的快捷方式名称");
  if (shortcut.command.empty()) shortcut.command = {ownProgram()};
  shortcut.command.insert(shortcut.command.end(), arguments.begin(), arguments.end());
  std::string text = desktopEntryText(shortcut);
  std::vector<std::string> written;
  std::string apps = applicationsDir();
  QV_TRY_STATUS(fs::makeDirs(apps));
  std::string menu = apps + "/" + fileName(shortcut.key);
  QV_TRY_STATUS(fs::writeFileAtomic(menu, text, 0644));
  written.push_back(menu);
  if (std::string desk = desktopDir(); !desk.empty()) {
    // Desktops start only launcher files that are marked executable.
    std::string icon = desk + "/" + fileName(shortcut.key);
    QV_TRY_STATUS(fs::writeFileAtomic(icon, text, 0755));
    written.push_back(icon);
  }
  return written;
}

Status removeShortcut(const std::string& key) {
  if (!validKey(key)) return fail("无效的快捷方式名称");
  for (const std::string& dir : {applicationsDir(), desktopDir()}) {
    if (dir.empty()) continue;
    std::string file = dir + "/" + fileName(key);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      return fail("无法删除快捷方式 " + file + "：" + std::strerror(errno));
  }
  return {};
}

bool hasShortcut(const std::string& key) {
  if (!validKey(key)) return false;
  struct stat st {};
  return ::lstat((applicationsDir() + "/" + fileName(key)).c_str(), &st) == 0;
}

}  // namespace qv::platform
