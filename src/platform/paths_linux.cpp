/*
 * Feeds the shared path rules with this process's real environment, file system and executable
 * location.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/paths.hpp"

namespace qv::platform {

std::string executableDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  // readlink adds no terminating zero, so the length has to come from its result.
  std::string exe(buf, static_cast<size_t>(n));
  auto slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/app" the cut below would leave an empty string.
  if (slash == 0) return "/";
  return exe.substr(0, slash);
}

DataPaths paths() {
  PathInputs in{
      .programDir = executableDir(),
      .env = [](const std::string& name) -> std::string {
        const char* v = std::getenv(name.c_str());
        return v ? std::string(v) : std::string();
      },
      .isDir =
          [](const std::string& p) {
            struct stat st {};
            // stat follows symbolic links, so a link to a folder counts as one.
            return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
          },
  };
  return resolvePaths(host(), in);
}

}  // namespace qv::platform
