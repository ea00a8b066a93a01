#pragma once
// Where each system keeps its Java installations: the folders the Java search
// walks after JAVA_HOME and PATH, in search order. Both tables are always
// compiled so either can be checked on any host.

#include <string>
#include <vector>

#include "platform/host_facts.hpp"

namespace qv::platform {

enum class RootBase {
  Env,       // the folder named by an environment variable (skipped when unset)
  DataDir,   // the launcher's data folder
  GameDir,   // the game folder
  Absolute,  // `rel` is a full path on its own
};

struct JavaRoot {
  RootBase base;
  std::string env;  // the variable, for RootBase::Env
  std::string rel;  // below the base, components separated by "/"
  int depth;        // how many folder levels the walk may descend
};

const std::vector<JavaRoot>& windowsJavaRoots();
const std::vector<JavaRoot>& linuxJavaRoots();
// The table of the system the facts describe.
const std::vector<JavaRoot>& javaRootsFor(const HostFacts& facts);

}  // namespace qv::platform
