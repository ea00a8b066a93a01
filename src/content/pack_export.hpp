#pragma once
// An instance written out as a Modrinth pack (.mrpack): content the
// catalogue knows goes in as downloads with both digests, size and sides,
// the files the player picked go into "overrides", and the cover becomes the
// pack's icon. What is written is what the modpack import accepts: https
// addresses of the catalogue, forward slashes, paths that stay inside the
// instance, sha1 and sha512 for every file.

#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/rel_path.hpp"

namespace qv::content {

struct PackExport {
  std::string runDir;  // the instance's run folder
  std::string name;    // the pack's name, also the file's
  std::string versionId;
  std::string game;
  std::string loader;  // "fabric", "quilt", "forge", "neoforge" or empty
  std::string loaderVersion;
  std::vector<RelPath> include;  // below runDir, copied into overrides
  std::string icon;              // the cover's bytes, empty for none
  std::string iconType;          // its media type, such as "image/png"
  std::string exportsDir;        // where the file goes (made when missing)
  std::string fileName;          // its name there; empty picks exportFileName's
};

// A name in the exports folder that no earlier export holds: the pack's name
// made safe and cut to a length file systems take, with " (2)", " (3)" and
// so on when taken.
std::string exportFileName(const std::string& exportsDir, const std::string& packName);

// The dependency key and value a pack index records for the loader;
// an empty key for a plain game.
struct LoaderDependency {
  std::string key, value;
};
LoaderDependency loaderDependency(const std::string& game, const std::string& loader,
                                  const std::string& loaderVersion);

// Writes the pack and returns its path. Files the catalogue does not know
// are left out unless a path in `include` covers them. Failure:
// "导出整合包失败：%w"; an include path that names nothing: "找不到 %s".
Result<std::string> exportPack(const Context& ctx, const PackExport& pack);

}  // namespace qv::content
