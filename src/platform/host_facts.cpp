/*
 * Holds one table of operating-system facts per supported system. Each is built on the first call
 * to its function, and later calls return a reference to the same object.
 */
#include "platform/host_facts.hpp"

namespace qv::platform {

// javaw.exe runs without a console window, so java.exe is named separately for the case where
// printed output is read.
const HostFacts& windowsFacts() {
  static const HostFacts facts{
      .osName = "windows",
      .arch = "x86_64",
      .nativesFolder = "natives-windows-x86_64",
      .runtimeKey = "windows-x64",
      .javaExecutable = "bin\\javaw.exe",
      .classPathSeparator = ";",
      .pathSeparator = '\\',
      .baseEnv = "APPDATA",
      .dataHomeEnv = "",
      .dataHomeFallback = "",
      .javaConsoleExecutable = "bin\\java.exe",
      .pathListSeparator = ';',
      .caseInsensitivePaths = true,
  };
  return facts;
}

// With HOME=/home/u and XDG_DATA_HOME unset, the data folder's parent is /home/u/.local/share.
const HostFacts& linuxFacts() {
  static const HostFacts facts{
      .osName = "linux",
      .arch = "x86_64",
      .nativesFolder = "natives-linux-x86_64",
      .runtimeKey = "linux",
      .javaExecutable = "bin/java",
      .classPathSeparator = ":",
      .pathSeparator = '/',
      .baseEnv = "HOME",
      .dataHomeEnv = "XDG_DATA_HOME",
      .dataHomeFallback = ".local/share",
      .javaConsoleExecutable = "bin/java",
      .pathListSeparator = ':',
      .caseInsensitivePaths = false,
  };
  return facts;
}

}  // namespace qv::platform
