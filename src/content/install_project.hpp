#pragma once
// Installing a catalogue project into an instance: the newest version that
// fits the instance's game version and loader goes into the matching content
// folder and, for mods, the required dependencies the instance lacks come
// along (to a depth of 4). Every file is collected first and downloaded in
// one batch at the end.

#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"

namespace qv::content {

struct ProjectInstall {
  std::vector<std::string> titles;  // installed projects, the requested one first
  Status status;  // the error, if any (titles then name the files placed before it)
};

// Fails with "「%s」没有适用于 %s %s 的版本" when the requested project has no
// fitting version; a dependency without one is skipped. Any catalogue error
// fails the whole installation before anything is downloaded.
ProjectInstall InstallProject(const Context& ctx, const std::string& gameDir,
                              const std::string& instanceID, const std::string& runDir,
                              const Reporter& report, const std::string& project);

// Whether an entry of the folder has a name containing the project id,
// ignoring letter case (an unreadable folder counts as empty).
bool installedMod(const std::string& folder, const std::string& projectID);

}  // namespace qv::content
