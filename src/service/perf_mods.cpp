/*
 * Finds out which performance mods an instance lacks and installs them one entry at a time. For
 * each entry the mods folder is listed, a slug is chosen by comparing names and asking the
 * catalogue, and the content subsystem installs that project. Titles gather across the entries, so
 * a failed or cancelled one does not lose the earlier ones.
 */
#include "service/perf_mods.hpp"

#include "content/install_project.hpp"
#include "core/text.hpp"

#include <algorithm>

#include "content/content_folder.hpp"
#include "gamedata/game_version.hpp"
#include "gamedata/version.hpp"
#include "service/catalogue_install.hpp"

namespace qv {

namespace {

// "ferrite-core" becomes "ferritecore" and "FerriteCore-6.0.1" becomes "ferritecore6.0.1", so a
// plain substring search finds the one in the other.
std::string normalise(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '-' || c == '_' || c == ' ') continue;
    out += text::asciiLower(c);
  }
  return out;
}

}  // namespace

bool hasModLike(const std::vector<std::string>& modNames, std::string_view name) {
  std::string want = normalise(name);
  return std::any_of(modNames.begin(), modNames.end(), [&](const std::string& n) {
    return normalise(n).find(want) != std::string::npos;
  });
}

std::vector<std::string> modNames(const std::string& runDir) {
  std::vector<std::string> names;
  for (const content::ContentFile& f : content::ListContent(runDir, "mod")) names.push_back(f.Name);
  return names;
}

std::string choosePerfMod(const PerfModEntry& entry, const std::vector<std::string>& names,
                          std::string_view loader, const VersionCheck& hasVersion) {
  for (std::string_view slug : entry.slugs) {
    // The empty second slug has to be skipped, because an empty string is found in every name and
    // would make any installed mod count as a match. All slugs are checked before one is chosen:
    // an installed embeddium also rules out sodium.
    if (!slug.empty() && hasModLike(names, slug)) return "";
  }
  for (std::string_view slug : entry.slugs) {
    if (slug.empty()) continue;
    // The Fabric fallback is tried per slug, so on Quilt a Fabric build of the first slug wins
    // over a native build of the second.
    if (hasVersion(slug, loader) || (loader == "quilt" && hasVersion(slug, "fabric")))
      return std::string(slug);
  }
  return "";
}

Result<std::vector<std::string>> InstallPerfMods(const Context& ctx, const std::string& gameDir,
                                                 const std::string& instanceID,
                                                 const std::string& runDir,
                                                 const Reporter& report) {
  (void)QV_TRY(LoadVersion(gameDir, instanceID));
  std::string loader = InstanceLoader(gameDir, instanceID);
  std::vector<std::string> titles;
  if (loader.empty()) return titles;
  std::string game = GameVersion(gameDir, instanceID);
  VersionCheck hasVersion = [&](std::string_view slug, std::string_view l) {
    auto found = catalogueHasVersion(ctx, std::string(slug), game, std::string(l));
    return found && *found;
  };
  for (const PerfModEntry& entry : kPerfMods) {
    if (ctx.done()) break;  // the caller tells what came before the cancel
    // The folder is listed again for each entry, so mods placed by an earlier round count as
    // present and are not chosen twice.
    std::string slug = choosePerfMod(entry, modNames(runDir), loader, hasVersion);
    if (slug.empty()) continue;
    // What was placed counts even when a later step failed or was cancelled.
    content::ProjectInstall installed =
        content::InstallProject(ctx, gameDir, instanceID, runDir, report, slug);
    titles.insert(titles.end(), installed.titles.begin(), installed.titles.end());
  }
  return titles;
}

}  // namespace qv
