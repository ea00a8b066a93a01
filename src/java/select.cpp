/*
 * Finds the Java a launch will run with. ResolveJava reads the instance's requirement from its
 * resolved version document, then tries the manual path, the cached scan, a refreshed scan and
 * finally a download, and the first hit ends the search. A manual path that fails the probe ends
 * it too, with an error instead of a detected Java.
 */
#include "java/select.hpp"

#include <fmt/format.h>

#include "gamedata/resolve.hpp"
#include "java/discovery.hpp"
#include "java/runtime.hpp"

namespace qv {

JavaRequirementResult javaRequirement(const Version& v) {
  JavaRequirementResult req;
  if (v.JavaVersion && v.JavaVersion->MajorVersion > 0) {
    req.Major = v.JavaVersion->MajorVersion;
    req.Component = v.JavaVersion->Component;
    // A document that names only the major still gets the runtime serving it.
    if (req.Component.empty()) req.Component = componentFor(req.Major);
  }
  // Comes last so the instance's own major wins; the component is looked up again because the
  // document's belongs to its own major.
  if (v.QV && v.QV->JavaMajor > 0) {
    req.Major = v.QV->JavaMajor;
    req.Component = componentFor(req.Major);
  }
  return req;
}

std::optional<Java> pickJava(const std::vector<Java>& detected, int major) {
  const Java* newer = nullptr;
  for (const Java& j : detected) {
    if (!j.Bits64) continue;
    if (j.Major == major) return j;
    // Requiring 17 accepts 18 to 22 and prefers the lowest; requiring 8 accepts 8 alone.
    bool fits = major >= 16 && j.Major > major && j.Major <= major + 5;
    if (fits && (!newer || j.Major < newer->Major)) newer = &j;
  }
  if (newer) return *newer;
  return std::nullopt;
}

std::string manualJavaHome(std::string p) {
  if (p.ends_with('\\')) p.pop_back();
  if (p.ends_with('/')) p.pop_back();
  for (std::string_view ending : {"\\bin\\javaw.exe", "\\bin\\java.exe", "/bin/java"}) {
    if (p.ends_with(ending)) p.resize(p.size() - ending.size());
  }
  return p;
}

Result<Java> ResolveJava(const Context& ctx, const std::string& dataDir,
                         const std::string& instance, const Config& cfg, const JavaHooks& hooks) {
  Version v = QV_TRY(Resolve(cfg.GameDir, instance));
  JavaRequirementResult req = javaRequirement(v);

  if (cfg.JavaMode == "manual" && !cfg.JavaPath.empty()) {
    if (auto java = probeJava(manualJavaHome(cfg.JavaPath))) return *java;
    return fail(fmt::format("手动指定的 Java 无效：{}", cfg.JavaPath));
  }

  if (auto java = pickJava(DetectJava(ctx, cfg.GameDir, dataDir, JavaScan::Cached), req.Major))
    return *java;
  // The cached list may predate a newly installed Java, so look afresh before downloading.
  if (auto java = pickJava(DetectJava(ctx, cfg.GameDir, dataDir, JavaScan::Refresh), req.Major))
    return *java;

  if (hooks.Stage) hooks.Stage(fmt::format("下载 Java {}", req.Major));
  return InstallRuntime(ctx, dataDir, req.Component, cfg.Threads, hooks.Progress);
}

}  // namespace qv
