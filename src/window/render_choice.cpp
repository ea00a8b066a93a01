/*
 * Scans a folder for an entry whose name starts with "renderD"; a folder that cannot be opened
 * counts as having none.
 */
#include "window/render_choice.hpp"

#include <filesystem>

namespace qv::window {

bool hasGpuRenderNode(const std::string& driDir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(driDir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace qv::window
