#pragma once
// One selectable loader version, as every loader list hands it to the page.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace qv {

struct LoaderVersion {
  std::string Version;
  bool Stable = false;
  bool operator==(const LoaderVersion&) const = default;
};

// {"version": ..., "stable": ...}
nlohmann::ordered_json loaderVersionToJSON(const LoaderVersion& v);

// The version to install when the caller names none: the first stable entry,
// else the first entry; empty for an empty list.
std::string pickLoaderVersion(const std::vector<LoaderVersion>& list);

}  // namespace qv
