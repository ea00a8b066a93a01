/*
 * Readies the disk for a launch and collects the resulting paths. prepareGameFolder runs the steps
 * in order, and the first one to return an error ends the preparation, leaving on disk what
 * earlier steps made. The legacy assets and the log configuration return plain strings instead,
 * where empty means there is nothing to use.
 */
#include "launch/game_folder.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "core/path.hpp"
#include "files/routines.hpp"
#include "gamedata/instances.hpp"
#include "install/legacy_assets.hpp"
#include "install/library_files.hpp"
#include "install/natives.hpp"
#include "launch/command_parts.hpp"
#include "platform/fs.hpp"
#include "platform/fs_path.hpp"

namespace qv {

namespace {

std::string jarPath(const std::string& gameDir, const std::string& id) {
  return path::join(gameDir, "versions/" + id + "/" + id + ".jar");
}

}  // namespace

Result<std::string> prepareRunFolder(const std::string& gameDir, const std::string& id,
                                     bool isolated) {
  std::string runDir = runFolder(gameDir, id, isolated);
  QV_TRY_STATUS(fs::makeDirs(runDir));
  return runDir;
}

Result<std::string> prepareGameJar(const std::string& gameDir, const std::string& id,
                                   const Version& v) {
  // The jar name comes from the version document and becomes part of a path, so it is checked
  // before jarPath uses it.
  if (!validVersionID(v.Jar)) return fail(fmt::format("版本 {} 的 jar 名称非法：{}", id, v.Jar));
  const std::string clientJar = jarPath(gameDir, v.Jar);
  if (!fs::isFile(clientJar)) return fail(fmt::format("缺少游戏本体 {}.jar，请补全文件", v.Jar));
  // A loader that patches the game jar gets its own copy, so the plain
  // version keeps an untouched one. A copy of another size is taken for a
  // stale one.
  if (v.Jar == id || !isForgeLike(v)) return clientJar;
  // With id "a" and Jar "b", versions/b/b.jar is copied to versions/a/a.jar.
  std::string own = jarPath(gameDir, id);
  if (fileSize(own) == fileSize(clientJar)) return own;
  // Copying beside the target and renaming afterwards keeps a half-written jar from ever standing
  // under the final name.
  std::string tmp = own + ".tmp";
  auto copied = copyFile(clientJar, tmp);
  if (!copied) return fail(Error::wrap("复制游戏本体失败：", std::move(copied).error()));
  std::error_code ec;
  std::filesystem::rename(fs::toPath(tmp), fs::toPath(own), ec);
  if (ec) {
    // This reuses ec and overwrites the rename's error, so the message below can name only the
    // path.
    std::filesystem::remove(fs::toPath(tmp), ec);
    return fail("复制游戏本体失败：无法写入 " + own);
  }
  return own;
}

std::string logConfigFile(const std::string& gameDir, const Version& v) {
  if (!v.Logging || !v.Logging->Client || v.Logging->Client->Argument.empty()) return {};
  // A file that is not on disk gives an empty string, not an error, so it does not stop the
  // launch.
  auto file = within(path::join(gameDir, "assets/log_configs"), v.Logging->Client->File.ID);
  return file && fs::isFile(*file) ? *file : std::string();
}

Result<GameFolderLayout> prepareGameFolder(const Context& ctx, const std::string& gameDir,
                                           const std::string& id, bool isolated, const Version& v,
                                           const platform::HostFacts& host) {
  GameFolderLayout out;
  out.RunDir = QV_TRY(prepareRunFolder(gameDir, id, isolated));
  LibraryPlan libs = libraryFiles(gameDir, v, host);
  out.classPath = std::move(libs.classPath);
  // Only classPath was moved out of libs; its Natives are still needed below.
  out.classPath.push_back(QV_TRY(prepareGameJar(gameDir, id, v)));
  out.nativesDir = path::join(gameDir, "versions/" + id + "/" + host.nativesFolder);
  QV_TRY_STATUS(extractNatives(libs.Natives, out.nativesDir));
  out.assetsRoot = path::join(gameDir, "assets");
  out.gameAssets = prepareLegacyAssets(ctx, gameDir, out.RunDir, v);
  if (out.gameAssets.empty()) out.gameAssets = out.assetsRoot;
  out.librariesDir = path::join(gameDir, "libraries");
  out.logConfig = logConfigFile(gameDir, v);
  return out;
}

}  // namespace qv
