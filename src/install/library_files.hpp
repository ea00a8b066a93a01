#pragma once
// What a resolved version needs from the libraries folder: the files to fetch,
// the class path, and the jars whose native libraries are unpacked at launch.

#include <string>
#include <vector>

#include "downloads/transfer.hpp"
#include "gamedata/version.hpp"
#include "platform/host_facts.hpp"

namespace qv {

struct NativeLib {
  std::string Path;                  // local jar holding native libraries
  std::vector<std::string> Exclude;  // path prefixes inside the jar to leave out
};

struct LibraryPlan {
  std::vector<dl::File> Files;         // to download, in document order
  std::vector<std::string> classPath;  // local jars, each once, first occurrence kept
  std::vector<NativeLib> Natives;
};

// Libraries whose rules allow them on the given system. Paths lie in the
// libraries folder of the game folder; a library whose path would leave that
// folder is skipped.
LibraryPlan libraryFiles(const std::string& gameDir, const Version& resolved,
                         const platform::HostFacts& system = platform::host());

}  // namespace qv
