#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.hpp"
#include "platform/program_search.hpp"

namespace qv::platform {

namespace {

bool executableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> findProgram(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string given(name);
  if (given.find('/') != std::string::npos) {
    if (given.front() != '/' || !executableFile(given)) return std::nullopt;
    return given;
  }
  std::string pathList = getEnv("PATH");
  std::string_view rest = pathList;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry means the current folder, which is never searched: the
    // launcher's own folder has no business deciding what the game runs under.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + given;
      if (executableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

const std::vector<std::string>& knownWrappers() {
  static const std::vector<std::string> names{"gamemoderun", "mangohud", "prime-run",
                                              "obs-gamecapture"};
  return names;
}

}  // namespace qv::platform
