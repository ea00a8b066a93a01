/*
 * Splits coordinates at their colons and rebuilds them as a repository path or as a version-free
 * key. The text from the first "@" on is cut off before splitting, so an extension can't slip into
 * the version or classifier.
 */
#include "gamedata/maven.hpp"

#include <vector>

namespace qv {

namespace {
// Keeps empty pieces: "a::b" gives "a", "" and "b". The views point into the text of `s` and must
// not outlive it.
std::vector<std::string_view> splitColons(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = s.find(':', start);
    if (colon == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, colon - start));
    start = colon + 1;
  }
}
}  // namespace

std::string MavenPath(std::string_view coords) {
  std::string_view ext = "jar";
  if (auto at = coords.find('@'); at != std::string_view::npos) {
    ext = coords.substr(at + 1);
    coords = coords.substr(0, at);
  }
  auto parts = splitColons(coords);
  if (parts.size() < 3) return std::string(coords);
  std::string group(parts[0]);
  for (char& c : group) {
    if (c == '.') c = '/';
  }
  std::string file = std::string(parts[1]) + "-" + std::string(parts[2]);
  if (parts.size() >= 4) file += "-" + std::string(parts[3]);
  file += ".";
  file += ext;
  return group + "/" + std::string(parts[1]) + "/" + std::string(parts[2]) + "/" + file;
}

std::string libKey(std::string_view coords) {
  auto parts = splitColons(coords.substr(0, coords.find('@')));
  // Too short to split: the full text is the key, "@" part included.
  if (parts.size() < 3) return std::string(coords);
  std::string key = std::string(parts[0]) + ":" + std::string(parts[1]);
  if (parts.size() >= 4) key += ":" + std::string(parts[3]);
  return key;
}

}  // namespace qv
