#include "gamedata/resolve.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "gamedata/maven.hpp"

namespace qv {

Version merge(const Version& child, const Version& parent) {
  Version out = parent;
  out.ID = child.ID;
  out.QV = child.QV;
  if (!child.Type.empty()) out.Type = child.Type;
  if (!child.MainClass.empty()) out.MainClass = child.MainClass;
  if (!child.MinecraftArguments.empty()) out.MinecraftArguments = child.MinecraftArguments;
  if (!child.Jar.empty()) out.Jar = child.Jar;
  if (child.AssetIndex) out.AssetIndex = child.AssetIndex;
  if (child.JavaVersion) out.JavaVersion = child.JavaVersion;

  if (child.Arguments) {
    ArgumentLists args;
    if (parent.Arguments) args = *parent.Arguments;
    args.Game.insert(args.Game.end(), child.Arguments->Game.begin(), child.Arguments->Game.end());
    args.JVM.insert(args.JVM.end(), child.Arguments->JVM.begin(), child.Arguments->JVM.end());
    out.Arguments = std::move(args);
  }

  std::unordered_set<std::string> childKeys;
  for (const Library& lib : child.Libraries) childKeys.insert(libKey(lib.Name));
  std::vector<Library> libs = child.Libraries;
  for (const Library& lib : parent.Libraries) {
    if (!childKeys.contains(libKey(lib.Name))) libs.push_back(lib);
  }
  out.Libraries = std::move(libs);
  return out;
}

Result<Version> Resolve(const std::string& gameDir, const std::string& id) {
  auto loaded = LoadVersion(gameDir, id);
  if (!loaded)
    return fail(Error::wrap(fmt::format("读取版本 {} 失败：", id), std::move(loaded).error()));
  Version result = std::move(*loaded);
  std::string lastLoaded = id;
  for (int parents = 0; !result.InheritsFrom.empty() && parents < kMaxParents; ++parents) {
    std::string parentID = result.InheritsFrom;
    auto parent = LoadVersion(gameDir, parentID);
    if (!parent) return fail(fmt::format("缺少前置版本 {}", parentID));
    result = merge(result, *parent);
    lastLoaded = parentID;
  }
  if (result.Jar.empty()) result.Jar = lastLoaded;
  return result;
}

}  // namespace qv
