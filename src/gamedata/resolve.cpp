/*
 * Builds one effective version by folding a chain of documents from the child upwards. walkChain
 * loads them one by one and hands each to a visitor; the one in Resolve lays what it has so far
 * over the next ancestor with merge, or turns a load error into the message to return.
 */
#include "gamedata/resolve.hpp"

#include <fmt/format.h>

#include <optional>
#include <unordered_set>

#include "gamedata/maven.hpp"

namespace qv {

Version merge(const Version& child, const Version& parent) {
  // Starting from the parent's copy means a field not set below keeps the parent's value.
  // InheritsFrom is one of them, so the result names the grandparent next.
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

  // Keys leave out the version: a child's org.ow2.asm:asm:9.6 drops the parent's
  // org.ow2.asm:asm:9.3. Repeats within one document's own list stay.
  std::unordered_set<std::string> childKeys;
  for (const Library& lib : child.Libraries) childKeys.insert(libKey(lib.Name));
  std::vector<Library> libs = child.Libraries;
  for (const Library& lib : parent.Libraries) {
    if (!childKeys.contains(libKey(lib.Name))) libs.push_back(lib);
  }
  out.Libraries = std::move(libs);
  return out;
}

void walkChain(const std::string& gameDir, const std::string& id,
               const std::function<bool(const std::string&, const Result<Version>&)>& visit) {
  std::string current = id;
  // The version itself is round 0, so at most 9 documents are loaded with kMaxParents at 8.
  for (int parents = 0; !current.empty() && parents <= kMaxParents; ++parents) {
    Result<Version> doc = LoadVersion(gameDir, current);
    if (!visit(current, doc) || !doc) return;
    current = doc->InheritsFrom;
  }
}

Result<Version> Resolve(const std::string& gameDir, const std::string& id) {
  std::optional<Version> result;
  std::optional<Error> failure;
  std::string lastLoaded;
  walkChain(gameDir, id, [&](const std::string& vid, const Result<Version>& doc) {
    if (!doc) {
      // No result yet means the requested version failed, not an ancestor.
      if (!result) {
        failure = Error::wrap(fmt::format("读取版本 {} 失败：", vid), doc.error());
      } else if (doc.error().isNotFound()) {
        failure = Error::msg(fmt::format("缺少前置版本 {}", vid));
      } else {
        // A parent that is there but cannot be read is not missing.
        failure = Error::wrap(fmt::format("读取前置版本 {} 失败：", vid), doc.error());
      }
      return false;
    }
    result = result ? merge(*result, *doc) : *doc;
    lastLoaded = vid;
    return true;
  });
  if (failure) return fail(std::move(*failure));
  // Uses the id that was asked for, not the document's own: a child of 1.20.1 gets "1.20.1" when
  // neither sets a jar.
  if (result->Jar.empty()) result->Jar = lastLoaded;
  return std::move(*result);
}

}  // namespace qv
