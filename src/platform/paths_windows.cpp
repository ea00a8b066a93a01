#include <windows.h>

#include <vector>

#include "platform/environment.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/wide_text_windows.hpp"

namespace qv::platform {

std::string executableDir() {
  // Long paths: the buffer grows until the whole name fits.
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return ".";
    if (n < buf.size()) break;
    buf.resize(buf.size() * 2);
  }
  std::string exe = narrow(buf.data());
  auto slash = exe.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  // The folder of "C:\q.exe" is "C:\", not the drive's current folder "C:".
  if (slash == 2 && exe[1] == ':') return exe.substr(0, 3);
  return exe.substr(0, slash);
}

DataPaths paths() {
  PathInputs in{
      .programDir = executableDir(),
      .env = [](const std::string& name) { return getEnv(name); },
      .isDir = [](const std::string& p) { return fs::isDir(p); },
  };
  return resolvePaths(host(), in);
}

}  // namespace qv::platform
