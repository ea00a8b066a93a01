/*
 * Scans a folder's entries for a name starting with "renderD"; a missing or unreadable folder sets
 * the error code and answers false.
 */
#include "window/render_choice.hpp"

#include <filesystem>

#include "platform/fs_path.hpp"

namespace qv::window {

bool hasGpuRenderNode(const std::string& driDir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(fs::toPath(driDir), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (fs::toUtf8(it->path().filename()).starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace qv::window
