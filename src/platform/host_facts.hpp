#pragma once
// Facts about the operating system that the game side depends on. Both tables
// are always compiled so tests on any host can check either; host() picks the
// one of the system this binary was built for.

#include <string>

namespace qv::platform {

struct HostFacts {
  std::string osName;              // the OS name in version-document rules
  std::string arch;                // the architecture name in rules and ${arch}
  std::string nativesFolder;       // folder name for unpacked native libraries
  std::string runtimeKey;          // platform key of the Java runtime index
  std::string javaExecutable;      // the launcher's Java, relative to a Java home
  std::string classPathSeparator;  // between class-path entries
  char pathSeparator;              // between path components
  // Where the launcher's folders default to (see paths.hpp).
  std::string baseEnv;           // variable naming the base folder
  std::string dataHomeEnv;       // variable naming the parent of the data folder, if any
  std::string dataHomeFallback;  // that parent relative to the base when the variable is unset
  // Java discovery.
  std::string javaConsoleExecutable;  // the Java that prints "-version", relative to a home
  char pathListSeparator = ':';       // between the folders of PATH
  bool caseInsensitivePaths = false;  // two paths differing only in letter case are one
};

const HostFacts& windowsFacts();
const HostFacts& linuxFacts();
const HostFacts& host();

}  // namespace qv::platform
