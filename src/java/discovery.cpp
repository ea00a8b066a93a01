/*
 * Finds Java installations by gathering candidate folders, probing each one and sorting the
 * results. `DetectJava` ties the steps together: it asks the context's cache, which on a miss runs
 * `candidateHomes` and hands its list to `collectJava`. Candidate order matters throughout,
 * because the first name of an installation is the one kept and the final sort preserves that
 * order among equals. Probing reads files where it can and starts a process only when the release
 * file gives no version.
 */
#include "java/discovery.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "core/json_text.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "platform/command_output.hpp"
#include "platform/environment.hpp"
#include "platform/fs.hpp"
#include "platform/fs_path.hpp"
#include "platform/java_roots.hpp"
#include "platform/paths.hpp"

namespace qv {

namespace {

// A stand-in that never answers must not hold the detection lock for ever.
constexpr std::chrono::seconds kVersionProbeTimeout{15};

// Joins a "/"-separated relative path with the system's separator.
std::string joinRel(const platform::HostFacts& facts, std::string base, const std::string& rel) {
  // Empty parts are dropped, so doubled or trailing slashes add nothing, and an empty `rel`
  // returns the base unchanged.
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    if (slash > start) base = platform::joinPath(facts, base, rel.substr(start, slash - start));
    start = slash + 1;
  }
  return base;
}

// Produces a key for comparing paths, not a path to open. Case is folded for ASCII letters only.
std::string comparable(const platform::HostFacts& facts, std::string p) {
  // Windows takes "/" for its own separator: a home named either way is one.
  if (facts.pathSeparator != '/') std::replace(p.begin(), p.end(), '/', facts.pathSeparator);
  return facts.caseInsensitivePaths ? text::asciiLower(std::move(p)) : p;
}

}  // namespace

json javaToJSON(const Java& j) {
  return json{{"path", j.Path},      {"home", j.Home},     {"version", j.Version},
              {"major", j.Major},    {"bits64", j.Bits64}, {"vendor", j.Vendor},
              {"managed", j.Managed}};
}

// Drops a leading "1." and reads digits up to the first other character: "1.8.0_392" becomes
// "8.0_392" and gives 8, while "21.0.2" stops at its first dot and gives 21.
int javaMajor(const std::string& version) {
  std::string_view v = version;
  if (v.starts_with("1.")) v.remove_prefix(2);
  int major = 0;
  for (char c : v) {
    if (c < '0' || c > '9') break;
    if (major > 100000) break;  // absurd figures stop growing rather than overflow
    major = major * 10 + (c - '0');
  }
  return major;
}

// The executable must exist before anything else is tried. The release file is the cheap source;
// the command is the fallback. If neither yields a version, the major stays 0 and the home is
// rejected, which is what keeps `Major` at 1 or more in every result.
std::optional<Java> probeJava(const std::string& home, const platform::HostFacts& facts) {
  std::string exe = platform::joinPath(facts, home, facts.javaExecutable);
  if (!fs::isFile(exe)) return std::nullopt;
  Java j;
  j.Path = exe;
  j.Home = home;
  // Stands unless OS_ARCH or the command's output says otherwise.
  j.Bits64 = true;

  static const RE2 releaseLine(R"re(^([A-Z_]+)="?([^"]*)"?)re");
  std::ifstream release(platform::joinPath(facts, home, "release"));
  std::string line;
  while (release && std::getline(release, line)) {
    // A release file with Windows line ends leaves a carriage return, which would end up in
    // unquoted values.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string key, value;
    if (!RE2::PartialMatch(line, releaseLine, &key, &value)) continue;
    if (key == "IMPLEMENTOR") {
      j.Vendor = value;
    } else if (key == "JAVA_VERSION") {
      j.Version = value;
    } else if (key == "OS_ARCH") {
      j.Bits64 = !(value == "x86" || value == "i386" || value == "i586");
    }
  }

  if (j.Version.empty()) {
    std::string console = platform::joinPath(facts, home, facts.javaConsoleExecutable);
    auto ran = platform::runCommand(console, {"-version"}, kVersionProbeTimeout);
    if (ran && ran->exitCode == 0) {
      static const RE2 versionText(R"re(version "([^"]+)")re");
      std::string found;
      if (RE2::PartialMatch(ran->output, versionText, &found)) j.Version = found;
      // The output replaces whatever OS_ARCH said, so a version text without "64-Bit" marks the
      // Java as 32-bit.
      j.Bits64 = ran->output.find("64-Bit") != std::string::npos;
    }
  }

  j.Major = javaMajor(j.Version);
  if (j.Major == 0) return std::nullopt;
  return j;
}

std::vector<SearchRoot> javaSearchRoots(const platform::HostFacts& facts,
                                        const std::function<std::string(const std::string&)>& env,
                                        const std::string& gameDir, const std::string& dataDir) {
  std::vector<SearchRoot> roots;
  for (const platform::JavaRoot& r : platform::javaRootsFor(facts)) {
    std::string base;
    switch (r.base) {
      case platform::RootBase::Env:
        base = env(r.env);
        break;
      case platform::RootBase::DataDir:
        base = dataDir;
        break;
      case platform::RootBase::GameDir:
        base = gameDir;
        break;
      case platform::RootBase::Absolute:
        roots.push_back({r.rel, r.depth});
        // Continues the loop over the roots, not the switch: an absolute root is already complete
        // and needs no base.
        continue;
    }
    // An unset variable gives no folder to start from; joining onto it would point the search at
    // an unrelated place.
    if (base.empty()) continue;
    roots.push_back({joinRel(facts, base, r.rel), r.depth});
  }
  return roots;
}

// Depth counts the levels below `folder`: 0 tests only the folder itself, 1 also its direct
// children. The bound also ends the walk when links form a loop.
void walkHomes(const std::string& folder, int depth,
               const std::function<void(const std::string&)>& report,
               const platform::HostFacts& facts) {
  if (depth < 0) return;
  if (fs::isFile(platform::joinPath(facts, folder, facts.javaExecutable))) {
    report(folder);
    return;
  }
  std::error_code ec;
  std::filesystem::directory_iterator it(fs::toPath(folder), ec);
  std::vector<std::string> children;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    // Links are accepted without checking what they point to; one that leads to a file simply
    // fails the executable test a level down.
    if (it->is_directory(typeEc) || it->is_symlink(typeEc)) {
      children.push_back(fs::toUtf8(it->path().filename()));
    }
  }
  // The system lists folders in no particular order; sorting makes the candidate order repeatable.
  std::sort(children.begin(), children.end());
  for (const std::string& name : children) {
    walkHomes(platform::joinPath(facts, folder, name), depth - 1, report, facts);
  }
}

std::vector<std::string> candidateHomes(const std::string& gameDir, const std::string& dataDir) {
  const platform::HostFacts& facts = platform::host();
  std::vector<std::string> out;
  auto add = [&](const std::string& home) {
    if (!home.empty()) out.push_back(home);
  };

  add(platform::getEnv("JAVA_HOME"));

  // The executable's own name, after the system's separator ("bin\\javaw.exe").
  const std::string exeName =
      facts.javaExecutable.substr(facts.javaExecutable.find_last_of(facts.pathSeparator) + 1);
  std::string pathList = platform::getEnv("PATH");
  size_t start = 0;
  while (start <= pathList.size()) {
    size_t end = pathList.find(facts.pathListSeparator, start);
    if (end == std::string::npos) end = pathList.size();
    std::string dir = pathList.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    std::string exe = platform::joinPath(facts, dir, exeName);
    if (!fs::isFile(exe)) continue;
    std::error_code ec;
    // Resolving the link leads to the real home: if /usr/bin/java points to /opt/jdk/bin/java,
    // going up two levels gives /opt/jdk instead of /usr.
    std::filesystem::path real = std::filesystem::canonical(fs::toPath(exe), ec);
    if (ec) real = fs::toPath(exe);
    add(fs::toUtf8(real.parent_path().parent_path()));
  }

  auto env = [](const std::string& name) { return platform::getEnv(name); };
  for (const SearchRoot& root : javaSearchRoots(facts, env, gameDir, dataDir)) {
    walkHomes(root.path, root.depth, add, facts);
  }
  return out;
}

std::vector<Java> collectJava(const std::vector<std::string>& candidates,
                              const std::string& dataDir, const platform::HostFacts& facts) {
  const std::string runtimeDir =
      comparable(facts, path::clean(platform::joinPath(facts, dataDir, "runtime")));
  // Holds two kinds of key: homes as spelled and, behind a newline, resolved homes. Without that
  // prefix, a home that is its own real path would collide with the key just inserted and be
  // dropped.
  std::set<std::string> seen;
  std::vector<Java> found;
  for (const std::string& candidate : candidates) {
    std::string home = path::clean(candidate);
    // Linked folders (distribution alternatives, "current" links of version
    // managers) are one installation, probed once under its first name.
    std::error_code ec;
    std::string real = fs::toUtf8(std::filesystem::canonical(fs::toPath(home), ec));
    if (ec) real = home;
    // Keys are recorded before probing, so a folder that holds no usable Java is not probed again
    // either.
    if (!seen.insert(comparable(facts, home)).second) continue;
    if (!seen.insert("\n" + comparable(facts, real)).second) continue;
    auto java = probeJava(home, facts);
    if (!java) continue;
    std::string key = comparable(facts, home);
    // The separator in the prefix keeps a sibling such as "runtime-old" from counting as inside
    // "runtime".
    java->Managed = key == runtimeDir || key.starts_with(runtimeDir + "/") ||
                    key.starts_with(runtimeDir + std::string(1, facts.pathSeparator));
    found.push_back(std::move(*java));
  }
  std::stable_sort(found.begin(), found.end(), [](const Java& a, const Java& b) {
    if (a.Major != b.Major) return a.Major > b.Major;
    return a.Bits64 && !b.Bits64;
  });
  return found;
}

// The lock is held while `search` runs, so `search` must not call back into the same cache: the
// mutex is not recursive. Callers get a copy that a later refresh does not touch.
std::vector<Java> JavaCache::detect(JavaScan scan,
                                    const std::function<std::vector<Java>()>& search) {
  std::lock_guard lock(mu_);
  if (list_ && scan == JavaScan::Cached) return *list_;
  list_ = search();
  return *list_;
}

// Waits for a search in progress, then discards its result as well.
void JavaCache::forget() {
  std::lock_guard lock(mu_);
  list_.reset();
}

std::vector<Java> DetectJava(const Context& ctx, const std::string& gameDir,
                             const std::string& dataDir, JavaScan scan) {
  JavaCache* own = ctx.find<JavaCache>();
  JavaCache once;  // without an owner's cache the machine is searched afresh
  return (own ? *own : once).detect(scan, [&] {
    return collectJava(candidateHomes(gameDir, dataDir), dataDir);
  });
}

}  // namespace qv
