/*
 * Builds two fixed tables of folders to search for Java and picks one by the host's OS name. Each
 * table is a function-local static, made on the first call and returned by const reference, so all
 * callers share one copy. A caller that walks a table from front to back follows its search order,
 * so moving an entry changes which installation is met first.
 */
#include "platform/java_roots.hpp"

namespace qv::platform {

const std::vector<JavaRoot>& windowsJavaRoots() {
  // The lambda runs once; the language makes other threads that call during that time wait until
  // the table is complete.
  static const std::vector<JavaRoot> roots = [] {
    std::vector<JavaRoot> r;
    // A general folder for per-user programs, so the walk goes two levels down here, against four
    // for the other entries.
    r.push_back({RootBase::Env, "LOCALAPPDATA", "Programs", 2});
    r.push_back({RootBase::DataDir, "", "runtime", 4});
    static const char* const vendors[] = {"Java",
                                          "Eclipse Adoptium",
                                          "Eclipse Foundation",
                                          "Zulu",
                                          "Microsoft",
                                          "BellSoft",
                                          "Amazon Corretto",
                                          "Semeru",
                                          "AdoptOpenJDK",
                                          "Liberica",
                                          "GraalVM",
                                          "Huawei",
                                          "Tencent",
                                          "Alibaba",
                                          "Dragonwell"};
    // Each variable adds fifteen vendor folders and one runtime folder, 48 entries in all. On
    // 64-bit Windows two of these variables normally name the same folder, so a folder can be
    // listed twice.
    for (const char* env : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
      for (const char* vendor : vendors) r.push_back({RootBase::Env, env, vendor, 4});
      r.push_back({RootBase::Env, env, "Minecraft Launcher/runtime", 4});
    }
    // The store edition of the official launcher keeps its runtimes in its package.
    r.push_back({RootBase::Env, "LOCALAPPDATA",
                 "Packages/Microsoft.4297127D64EC6_8wekyb3d8bbwe/LocalCache/Local/runtime", 4});
    r.push_back({RootBase::Env, "APPDATA", ".minecraft/runtime", 4});
    r.push_back({RootBase::Env, "APPDATA", ".hmcl/java", 4});
    r.push_back({RootBase::Env, "USERPROFILE", ".jdks", 4});
    r.push_back({RootBase::GameDir, "", "runtime", 4});
    return r;
  }();
  return roots;
}

const std::vector<JavaRoot>& linuxJavaRoots() {
  static const std::vector<JavaRoot> roots = {
      {RootBase::DataDir, "", "runtime", 4},
      // The official launcher's runtimes, in its default folder and in ours.
      {RootBase::Env, "HOME", ".minecraft/runtime", 4},
      {RootBase::GameDir, "", "runtime", 4},
      // Distribution packages and hand-unpacked archives.
      {RootBase::Absolute, "", "/usr/lib/jvm", 4},
      {RootBase::Absolute, "", "/usr/java", 4},
      {RootBase::Absolute, "", "/opt", 4},
      // Per-user installs of IDEs and version managers.
      {RootBase::Env, "HOME", ".jdks", 4},
      {RootBase::Env, "HOME", ".sdkman/candidates/java", 4},
      // Java that other launchers downloaded for themselves.
      {RootBase::Env, "HOME", ".local/share/PrismLauncher/java", 4},
      {RootBase::Env, "HOME", ".local/share/PolyMC/java", 4},
      {RootBase::Env, "HOME", ".local/share/hmcl/java", 4},
      {RootBase::Env, "HOME", ".hmcl/java", 4},
  };
  return roots;
}

const std::vector<JavaRoot>& javaRootsFor(const HostFacts& facts) {
  // Only the exact name "windows" selects the Windows table; every other name, an empty one
  // included, gets the Linux table.
  return facts.osName == "windows" ? windowsJavaRoots() : linuxJavaRoots();
}

}  // namespace qv::platform
