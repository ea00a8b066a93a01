#pragma once
// Java homes laid out as this system has them, for tests of Java discovery
// and of what finds, installs or repairs a Java: bin/java on Linux (a shell
// script), bin\javaw.exe and bin\java.exe on Windows (a small stand-in
// program, since there is no Java for Windows here).

#include <string>

#include "support/temp_dir.hpp"

namespace qv::testing {

// The launcher's Java relative to a home, parts joined by "/" as the
// runtime manifests name it.
std::string javaRel();
// The launcher's Java in `home`, as discovery reports it.
std::string javaIn(const std::string& home);
// Writes the executables of a Java home at `rel` in `dir` and returns the
// home. Run with "-version", the Java prints `versionOutput` on its error
// stream and ends with `exitCode`. A release file is the caller's.
std::string writeJavaHome(const TempDir& dir, const std::string& rel,
                          const std::string& versionOutput = "", int exitCode = 0);

}  // namespace qv::testing
