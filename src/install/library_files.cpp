/*
 * Turns a resolved version's library list into a plan of downloads, class path entries and native
 * jars. Each library must first pass its rules; it can then contribute a main jar, a separate
 * native jar for the current system, or both. Every local path goes through `within` against the
 * libraries folder before it enters the plan. The game folder is stamped on the downloads at the
 * very end, once the list is complete.
 */
#include "install/library_files.hpp"

#include <unordered_set>

#include "core/endpoints.hpp"
#include "core/path.hpp"
#include "files/routines.hpp"
#include "gamedata/maven.hpp"
#include "gamedata/rules.hpp"

namespace qv {

namespace {

// Returns the fourth colon-separated field of the coordinates, after cutting off an "@" extension:
// "g:a:1.0:natives-linux@jar" gives "natives-linux". With fewer than three colons the result is
// empty.
std::string classifierOf(const std::string& name) {
  std::string_view coords(name);
  coords = coords.substr(0, coords.find('@'));
  size_t pos = 0;
  for (int colon = 0; colon < 3; ++colon) {
    pos = coords.find(':', pos);
    if (pos == std::string_view::npos) return {};
    ++pos;
  }
  return std::string(coords.substr(pos, coords.find(':', pos) - pos));
}

std::string withSlash(std::string base) {
  if (base.empty() || base.back() != '/') base += '/';
  return base;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, since an empty text matches at every position.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

LibraryPlan libraryFiles(const std::string& gameDir, const Version& v,
                         const platform::HostFacts& system) {
  const std::string libDir = path::join(gameDir, "libraries");
  LibraryPlan plan;
  std::unordered_set<std::string> onClassPath;
  auto addClassPath = [&](const std::string& p) {
    if (onClassPath.insert(p).second) plan.classPath.push_back(p);
  };

  for (const Library& lib : v.Libraries) {
    if (!ruleAllows(lib.Rules, nullptr, system)) continue;
    std::string classifier = classifierOf(lib.Name);
    // Such a library is a native jar in its own right: it goes on the class path like any other
    // and is also listed for unpacking.
    bool native = classifier.starts_with("natives-");
    // Other architectures' natives of the same library: never ours.
    if (native && (classifier.ends_with("-arm64") || classifier.ends_with("-x86"))) continue;

    const Download* artifact =
        lib.Downloads && lib.Downloads->Artifact ? &*lib.Downloads->Artifact : nullptr;
    if (artifact) {
      auto local = within(libDir, artifact->Path.empty() ? MavenPath(lib.Name) : artifact->Path);
      // Leaves out the whole library, its classifier jar below included.
      if (!local) continue;
      // Without a URL there is nothing to fetch, yet the jar still joins the class path.
      if (!artifact->URL.empty()) {
        plan.Files.push_back(dl::File{artifact->URL, *local, artifact->SHA1, artifact->Size, {}});
      }
      addClassPath(*local);
      if (native) plan.Natives.push_back(NativeLib{*local, {}});
    } else if (lib.Natives.empty() || !lib.Downloads) {
      // A library that has both a natives map and a downloads section but no artifact does not get
      // here: it has only classifier jars, so no main jar is planned.
      std::string maven = MavenPath(lib.Name);
      auto local = within(libDir, maven);
      if (!local) continue;
      std::string base =
          withSlash(lib.URL.empty() ? std::string(dl::base(dl::Endpoint::Libraries)) : lib.URL);
      plan.Files.push_back(
          dl::File{base + maven,
                   *local,
                   lib.SHA1,
                   lib.Size,
                   {withSlash(std::string(dl::base(dl::Endpoint::FabricMaven))) + maven,
                    dl::url(dl::Endpoint::MavenCentral, "/maven2/") + maven}});
      addClassPath(*local);
    }

    auto entry = lib.Natives.find(system.osName);
    if (entry == lib.Natives.end()) continue;
    std::string nativeClassifier = entry->second;
    // A pattern such as "natives-windows-${arch}" becomes "natives-windows-64", the spelling
    // looked up among the classifiers.
    replaceAll(nativeClassifier, "${arch}", "64");
    const Download* cls = nullptr;
    if (lib.Downloads) {
      auto it = lib.Downloads->Classifiers.find(nativeClassifier);
      if (it != lib.Downloads->Classifiers.end()) cls = &it->second;
    }
    std::string maven = MavenPath(lib.Name + ":" + nativeClassifier);
    auto local = within(libDir, cls && !cls->Path.empty() ? cls->Path : maven);
    if (!local) continue;
    if (cls) {
      plan.Files.push_back(dl::File{cls->URL, *local, cls->SHA1, cls->Size, {}});
    } else {
      // No download is described for this classifier, so the address is built from the
      // coordinates, with neither hash nor size.
      plan.Files.push_back(dl::File{
          withSlash(std::string(dl::base(dl::Endpoint::Libraries))) + maven, *local, "", 0, {}});
    }
    // This jar is only unpacked; unlike the main jar it is not put on the class path.
    plan.Natives.push_back(
        NativeLib{*local, lib.Extract ? lib.Extract->Exclude : std::vector<std::string>{}});
  }
  // Every library lands inside the game folder, never through a link out of it.
  for (dl::File& f : plan.Files) f.rootDir = gameDir;
  return plan;
}

}  // namespace qv
