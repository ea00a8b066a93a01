#include <filesystem>

#include "platform/environment.hpp"
#include "platform/program_search.hpp"
#include "platform/wide_text_windows.hpp"

namespace qv::platform {

namespace {

// Paths are UTF-8 text here and wide text to the system.
std::filesystem::path fromUtf8(const std::string& s) { return std::filesystem::path(widen(s)); }
std::string toUtf8(const std::filesystem::path& p) { return narrow(p.c_str()); }

bool isFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::optional<std::string> findProgram(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string given(name);
  const std::filesystem::path as = fromUtf8(given);
  if (as.has_parent_path()) {
    if (!as.is_absolute() || !isFile(as)) return std::nullopt;
    return given;
  }
  const std::string pathList = getEnv("PATH");
  std::string_view rest = pathList;
  while (true) {
    size_t semi = rest.find(';');
    std::string dir(rest.substr(0, semi));
    if (!dir.empty()) {
      for (const char* ext : {"", ".exe", ".cmd", ".bat"}) {
        std::filesystem::path candidate = fromUtf8(dir) / fromUtf8(given + ext);
        if (candidate.is_absolute() && isFile(candidate)) return toUtf8(candidate);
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
