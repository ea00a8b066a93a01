/*
 * Builds fake Java homes and names the Java inside them. The paths follow the host's own
 * description, while writeJavaHome has one form per system: copies of a prepared program steered
 * by text files, or a generated shell script.
 */
#include "support/java_home.hpp"

#include <algorithm>
#include <filesystem>

#include "platform/fs_path.hpp"
#include "platform/host_facts.hpp"
#include "platform/paths.hpp"

namespace qv::testing {

std::string javaRel() {
  std::string rel = platform::host().javaExecutable;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

std::string javaIn(const std::string& home) {
  return platform::joinPath(platform::host(), home, platform::host().javaExecutable);
}

#ifdef _WIN32

std::string writeJavaHome(const TempDir& dir, const std::string& rel,
                          const std::string& versionOutput, int exitCode) {
  dir.write(rel + "/bin/java-version.txt", versionOutput);
  // Written only for a failing Java, so 0 leaves no such file.
  if (exitCode != 0) dir.write(rel + "/bin/java-exit.txt", std::to_string(exitCode));
  for (const char* exe : {"java.exe", "javaw.exe"}) {
    std::filesystem::copy_file(fs::toPath(QV_FAKE_JAVA), fs::toPath(dir.file(rel + "/bin/" + exe)),
                               std::filesystem::copy_options::overwrite_existing);
  }
  return dir.file(rel);
}

#else

std::string writeJavaHome(const TempDir& dir, const std::string& rel,
                          const std::string& versionOutput, int exitCode) {
  // The quoted 'OUT' keeps the shell from expanding $ or backticks in the version text. A line
  // reading just OUT would end the text early.
  std::string script = "#!/bin/sh\ncat >&2 <<'OUT'\n" + versionOutput + "\nOUT\nexit " +
                       std::to_string(exitCode) + "\n";
  std::string exe = dir.write(rel + "/bin/java", script);
  // A freshly written file is not executable; the bits are added to those it has.
  std::filesystem::permissions(fs::toPath(exe),
                               std::filesystem::perms::owner_exec |
                                   std::filesystem::perms::group_exec |
                                   std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  return dir.file(rel);
}

#endif

}  // namespace qv::testing
