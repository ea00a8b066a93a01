/*
 * Looks up a program on Windows. A name with a folder part must be the absolute path of a regular
 * file, while a bare name is tried against the PATH entries in order, the first match winning.
 */
#include <filesystem>

#include "platform/environment.hpp"
#include "platform/fs_path.hpp"
#include "platform/program_search.hpp"

namespace qv::platform {

namespace {

bool isFile(const std::filesystem::path& p) {
  // The error_code overload makes a failed query count as "no file" instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::optional<std::string> findProgram(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string given(name);
  const std::filesystem::path as = fs::toPath(given);
  // A drive prefix counts as a parent, so "C:tool" lands here and is refused as not absolute.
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
      // The name as typed goes first, so "tool.exe" is tried before "tool.exe.exe".
      for (const char* ext : {"", ".exe", ".cmd", ".bat"}) {
        std::filesystem::path candidate = fs::toPath(dir) / fs::toPath(given + ext);
        // Relative PATH entries such as "." fail here, keeping the result independent of the
        // current folder.
        if (candidate.is_absolute() && isFile(candidate)) return fs::toUtf8(candidate);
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
