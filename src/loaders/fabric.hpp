#pragma once
// Fabric and Quilt: both publish ready-made version documents ("profiles")
// that inherit from the vanilla version, so an install is fetching one and
// stamping it with the instance's id and the launcher's record. This is also
// the one entry point for the loader lists of all four loaders.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "loaders/loader_version.hpp"

namespace qv {

// Loader names: "fabric", "quilt", "forge", "neoforge" (the last two come
// from the Forge catalogues unchanged); others fail with "暂不支持 %s 加载器".
Result<std::vector<LoaderVersion>> LoaderVersions(const Context& ctx, const std::string& loader,
                                                  const std::string& game);

// Installs a Fabric or Quilt instance and returns its id. An empty
// `loaderVersion` picks the first stable one; an empty `id` takes the
// profile's own. An id whose document already exists is never overwritten.
Result<std::string> InstallLoader(const Context& ctx, const std::string& gameDir,
                                  const std::string& game, const std::string& loader,
                                  const std::string& loaderVersion, const std::string& id);

// The entries of a metadata service's loader list: "loader"."version" and
// "stable"; where "stable" is missing, only the first entry counts as stable.
std::vector<LoaderVersion> loaderListFrom(const nlohmann::json& list);

}  // namespace qv
