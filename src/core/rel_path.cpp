/*
 * Accepts a path only if each part between slashes passes isSingleName, then stores it unchanged.
 */
#include "core/rel_path.hpp"

namespace qv {

Result<RelPath> RelPath::check(std::string_view path) {
  auto refused = [&] { return fail("非法路径：" + std::string(path)); };
  if (path.empty()) return refused();
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A leading, doubled or trailing slash yields an empty part, which is refused here.
    if (!isSingleName(part)) return refused();
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  RelPath out;
  out.path_ = std::string(path);
  return out;
}

}  // namespace qv
