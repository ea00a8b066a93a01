#include <filesystem>

#include "platform/environment.hpp"
#include "platform/program_search.hpp"

namespace qv::platform {

namespace {

bool isFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::optional<std::string> findProgram(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::filesystem::path given{std::string(name)};
  if (given.has_parent_path()) {
    if (!given.is_absolute() || !isFile(given)) return std::nullopt;
    return given.string();
  }
  std::string pathList = getEnv("PATH");
  std::string_view rest = pathList;
  while (true) {
    size_t semi = rest.find(';');
    std::string_view dir = rest.substr(0, semi);
    if (!dir.empty()) {
      for (const char* ext : {"", ".exe", ".cmd", ".bat"}) {
        std::filesystem::path candidate =
            std::filesystem::path(std::string(dir)) / (std::string(name) + ext);
        if (candidate.is_absolute() && isFile(candidate)) return candidate.string();
      }
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

// None of the usual wrappers exist here; a typed one is still found on PATH.
const std::vector<std::string>& knownWrappers() {
  static const std::vector<std::string> names;
  return names;
}

}  // namespace qv::platform
