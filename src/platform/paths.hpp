#pragma once
// Where the launcher keeps its own files (the data folder) and under which
// folder the default game folder ".minecraft" lies (the base folder).

#include <functional>
#include <string>

#include "platform/host_facts.hpp"

namespace qv::platform {

struct DataPaths {
  std::string dataDir;
  std::string baseDir;
};

// What the rules look at, so they can be run against a made-up machine.
struct PathInputs {
  std::string programDir;                              // folder of the running executable
  std::function<std::string(const std::string&)> env;  // empty when unset
  std::function<bool(const std::string&)> isDir;       // a file counts as absent
};

DataPaths resolvePaths(const HostFacts& facts, const PathInputs& in);

// The rules applied to this process.
DataPaths paths();

// The folder that holds the running executable.
std::string executableDir();

// Joins with the host's separator.
std::string joinPath(const HostFacts& facts, const std::string& a, const std::string& b);

}  // namespace qv::platform
