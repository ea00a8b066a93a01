#pragma once
// Installing a catalogue project into an instance, as the repairs and the
// performance mods need it: the content subsystem's installation and version
// list, with its result folded into one value.

#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"

namespace qv {

// Installs the project (by slug or id) and its required dependencies into the
// instance's run folder; the titles installed, the requested one first.
Result<std::vector<std::string>> installCatalogueProject(const Context& ctx, const std::string& gameDir,
                                                         const std::string& instanceID,
                                                         const std::string& runDir, const Reporter& report,
                                                         const std::string& project);

// Whether the catalogue has a version of the project for the game version
// and loader.
Result<bool> catalogueHasVersion(const Context& ctx, const std::string& project, const std::string& gameVersion,
                                 const std::string& loader);

}  // namespace qv
