/*
 * Writes a loader version as JSON and picks a default from a list, relying on the list's order and
 * changing nothing in it.
 */
#include "loaders/loader_version.hpp"

#include <nlohmann/json.hpp>

namespace qv {

nlohmann::ordered_json loaderVersionToJSON(const LoaderVersion& v) {
  return nlohmann::ordered_json{{"version", v.Version}, {"stable", v.Stable}};
}

std::string pickLoaderVersion(const std::vector<LoaderVersion>& list) {
  for (const auto& v : list) {
    if (v.Stable) return v.Version;
  }
  return list.empty() ? std::string() : list.front().Version;
}

}  // namespace qv
