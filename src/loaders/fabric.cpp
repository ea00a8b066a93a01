/*
 * Lists loader versions and installs Fabric and Quilt instances from their metadata services.
 * LoaderVersions passes Forge and NeoForge on to their catalogues and reads the other lists
 * through metaBase and metaList. InstallLoader uses the same two helpers to settle a version,
 * fetches the matching profile, stamps it with the instance's id and record, and saves it.
 */
#include "loaders/fabric.hpp"

#include <fmt/format.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/endpoints.hpp"
#include "core/path.hpp"
#include "core/url_escape.hpp"
#include "downloads/sources.hpp"
#include "gamedata/version.hpp"
#include "install/complete.hpp"
#include "loaders/forge_catalogue.hpp"
#include "platform/fs.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

namespace {

// The base address of a loader's metadata service, including the API version.
std::optional<std::string> metaBase(const std::string& loader) {
  // The version prefix belongs to the base because the paths built on it are the same for both
  // services: "/versions/loader/" and the escaped game version.
  if (loader == "fabric") return dl::url(dl::Endpoint::FabricMeta, "/v2");
  if (loader == "quilt") return dl::url(dl::Endpoint::QuiltMeta, "/v3");
  return std::nullopt;
}

Error unsupported(const std::string& loader) {
  return Error::msg(fmt::format("暂不支持 {} 加载器", loader));
}

Result<std::vector<LoaderVersion>> metaList(const Context& ctx, const std::string& base,
                                            const std::string& game) {
  nlohmann::json list;
  QV_TRY_STATUS(dl::GetJSON(ctx, base + "/versions/loader/" + escapePathSegment(game), list));
  return loaderListFrom(list);
}

}  // namespace

// Entries of the wrong shape are skipped one by one, so a single bad entry does not cost the whole
// list. Anything but an array gives an empty list.
std::vector<LoaderVersion> loaderListFrom(const nlohmann::json& list) {
  std::vector<LoaderVersion> out;
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    if (!e.is_object()) continue;
    auto loader = e.find("loader");
    if (loader == e.end() || !loader->is_object()) continue;
    LoaderVersion v;
    auto ver = loader->find("version");
    if (ver != loader->end() && ver->is_string()) v.Version = ver->get<std::string>();
    // An entry without a version names nothing to install; offering it would
    // let a stable flag on it pick an empty loader version.
    if (v.Version.empty()) continue;
    auto st = loader->find("stable");
    if (st != loader->end() && st->is_boolean()) {
      v.Stable = st->get<bool>();
    } else {
      // `out` holds only accepted entries, so this marks the first usable one. With no flags at
      // all, a nameless entry followed by 0.16.1 and 0.16.0 makes 0.16.1 the stable one.
      v.Stable = out.empty();
    }
    out.push_back(std::move(v));
  }
  return out;
}

Result<std::vector<LoaderVersion>> LoaderVersions(const Context& ctx, const std::string& loader,
                                                  const std::string& game) {
  if (loader == "forge") return forgeVersions(ctx, game);
  if (loader == "neoforge") return neoVersions(ctx, game);
  auto base = metaBase(loader);
  if (!base) return fail(unsupported(loader));
  return metaList(ctx, *base, game);
}

Result<std::string> InstallLoader(const Context& ctx, const std::string& gameDir,
                                  const std::string& game, const std::string& loader,
                                  const std::string& loaderVersion, const std::string& id) {
  // The profile inherits from the game version, so the vanilla version is installed before a
  // document that refers to it is saved.
  QV_TRY_STATUS(InstallVanilla(ctx, gameDir, game));
  auto base = metaBase(loader);
  if (!base) return fail(unsupported(loader));

  std::string chosen = loaderVersion;
  if (chosen.empty()) {
    auto list = metaList(ctx, *base, game);
    if (list) chosen = pickLoaderVersion(*list);
    if (chosen.empty()) return fail(fmt::format("{} 不支持 Minecraft {}", loader, game));
  }

  const std::string url = *base + "/versions/loader/" + escapePathSegment(game) + "/" +
                          escapePathSegment(chosen) + "/profile/json";
  auto bytes = dl::GetBytes(ctx, url);
  if (!bytes)
    return fail(Error::wrap(fmt::format("获取 {} 配置失败：", loader), std::move(bytes).error()));
  // Parsing is told not to throw, so malformed text comes back as a discarded value and is turned
  // into an error below.
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(*bytes, nullptr, false);
  if (doc.is_discarded()) return fail(fmt::format("获取 {} 配置失败：不是有效的 JSON", loader));
  Version v = QV_TRY(versionFromJSON(doc));

  const std::string instance = id.empty() ? v.ID : id;
  // The profile's id comes from outside: it must name one folder.
  if (!validVersionID(instance)) return fail(fmt::format("非法版本名 {}", instance));
  // Only the document is looked for here. A folder of that name without one gets through, which is
  // why `existed` is recorded further down.
  if (fs::exists(VersionJSON(gameDir, instance))) {
    return fail(fmt::format("已存在名为「{}」的实例", instance));
  }
  // The id is set to the folder's name, and the parent to the game that was asked for, whatever
  // the profile says about either.
  v.ID = instance;
  v.InheritsFrom = game;
  InstanceMeta meta;
  meta.Name = instance;
  meta.Game = game;
  meta.Loader = loader;
  meta.LoaderVer = chosen;
  meta.Created = static_cast<int64_t>(std::time(nullptr));
  v.QV = meta;

  auto gameFolder = fs::RootedDir::openOrCreate(gameDir);
  // Must be asked before saving, which may make the folder itself. The cleanup then removes only a
  // folder this call added; one that was there before keeps its contents even when saving fails.
  const bool existed = gameFolder && gameFolder->lstat("versions/" + instance).has_value();
  Status saved = SaveVersion(ctx, gameDir, v);
  if (!saved && !existed && gameFolder) {
    // A folder without its document would block the name for the next try.
    (void)gameFolder->removeTree("versions/" + instance);
  }
  if (!saved) return fail(saved.error());
  return instance;
}

}  // namespace qv
