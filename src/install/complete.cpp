/*
 * Brings an instance's files to disk, starting from its version document. InstallVanilla makes
 * sure that document exists; Complete resolves it into a list of downloads. The asset index is
 * fetched on its own first, because the objects are known only once it is decoded, and the rest
 * goes into one final batch. In repair mode damaged files are deleted before each batch, so that
 * they count as missing.
 */
#include "install/complete.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "core/endpoints.hpp"
#include "core/path.hpp"
#include "downloads/sources.hpp"
#include "files/routines.hpp"
#include "gamedata/manifest_fetch.hpp"
#include "gamedata/resolve.hpp"
#include "install/asset_index.hpp"
#include "install/library_files.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/fs_path.hpp"
#include "platform/host_facts.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

namespace {
std::string lowerHex(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
  }
  return s;
}
}  // namespace

Status InstallVanilla(const Context& ctx, const std::string& gameDir, const std::string& id) {
  if (!validVersionID(id)) return fail(fmt::format("非法版本名 {}", id));
  // A document already on disk is kept as it is: neither the manifest nor its hash is consulted.
  if (hasVersionJSON(gameDir, id)) return {};
  auto manifest = QV_TRY(GetManifest(ctx));
  const ManifestVersion* entry = nullptr;
  for (const ManifestVersion& v : manifest->Versions) {
    if (v.ID == id) {
      entry = &v;
      break;
    }
  }
  if (!entry) return fail(fmt::format("找不到版本 {}", id));
  auto body = dl::GetBytes(ctx, entry->URL);
  if (!body) return fail(Error::wrap("下载版本信息失败：", std::move(body).error()));
  // The manifest names the document's hash; a mirror must not hand us another.
  if (!entry->SHA1.empty() && crypto::sha1Hex(*body) != lowerHex(entry->SHA1)) {
    return fail(Error::wrap("下载版本信息失败：", dl::errVerify()));
  }
  // The bytes go to disk as served; the rename keeps a cut-off write from
  // leaving a document that exists but cannot be read.
  return writeVersionText(gameDir, id, *body);
}

void removeBad(const std::vector<dl::File>& files) {
  for (const dl::File& f : files) {
    // Without a hash there is nothing to judge the content by, so such a file stays.
    if (f.SHA1.empty() || !fs::isFile(f.Path)) continue;
    if (!f.Present(dl::Verify::On)) {
      // The error code keeps a failed removal from throwing; the file then stays and the loop goes
      // on.
      std::error_code ec;
      std::filesystem::remove(fs::toPath(f.Path), ec);
    }
  }
}

Status Complete(const Context& ctx, const std::string& gameDir, const std::string& id, int workers,
                Repair repair, const Reporter& report) {
  Version v = QV_TRY(Resolve(gameDir, id));
  std::vector<dl::File> files;

  if (auto client = v.Downloads.find("client"); client != v.Downloads.end()) {
    // The jar's name comes from the resolved document and may differ from id: with Jar "1.20.1"
    // the file is versions/1.20.1/1.20.1.jar. It is checked separately because only id's own
    // document has been looked up by name.
    if (!validVersionID(v.Jar)) return fail(fmt::format("版本 {} 的 jar 名称非法：{}", id, v.Jar));
    std::string jar = path::join(path::join(gameDir, "versions"), v.Jar + "/" + v.Jar + ".jar");
    files.push_back(
        dl::File{client->second.URL, jar, client->second.SHA1, client->second.Size, {}});
  }
  LibraryPlan libs = libraryFiles(gameDir, v);
  files.insert(files.end(), libs.Files.begin(), libs.Files.end());
  if (v.Logging && v.Logging->Client && !v.Logging->Client->File.URL.empty()) {
    const LoggingFile& f = v.Logging->Client->File;
    // A configuration name that would leave the folder is not fetched.
    if (auto local = within(path::join(gameDir, "assets/log_configs"), f.ID)) {
      files.push_back(dl::File{f.URL, *local, f.SHA1, f.Size, {}});
    }
  }

  if (v.AssetIndex) {
    if (!within(path::join(gameDir, "assets/indexes"), assetIndexID(v) + ".json")) {
      return fail("非法资源索引名 " + assetIndexID(v));
    }
    // The game folder is given here because this file never joins the list whose rootDir is set at
    // the end.
    dl::File index{v.AssetIndex->URL,
                   assetIndexPath(gameDir, v),
                   v.AssetIndex->SHA1,
                   v.AssetIndex->Size,
                   {},
                   gameDir};
    if (repair == Repair::On) removeBad({index});
    // Must finish before the load below, which reads the index from disk.
    QV_TRY_STATUS(dl::Batch(ctx, "资源索引", {index}, 1));
    auto loaded = loadAssetIndex(ctx, gameDir, v);
    if (!loaded) return fail(Error::wrap("读取资源索引失败：", std::move(loaded).error()));
    const std::string assetHost(dl::base(dl::Endpoint::Assets));
    for (const auto& [name, obj] : (*loaded)->Objects) {
      std::string local = assetObjectPath(gameDir, obj.hash);
      // An empty path marks a hash that cannot name an object; that asset is skipped and the
      // others still download.
      if (local.empty()) continue;
      // The address mirrors the local layout: a hash starting with "ab12" is fetched from and
      // stored in a folder "ab".
      files.push_back(dl::File{
          assetHost + "/" + obj.hash.substr(0, 2) + "/" + obj.hash, local, obj.hash, obj.Size, {}});
    }
  }

  if (repair == Repair::On) {
    // Runs once the list is complete and before the batch, which then fetches what was deleted
    // here; the index had its own pass above.
    removeBad(files);
    // Unpacked again by the launch; removed inside the game folder, never
    // through a link.
    if (auto game = fs::RootedDir::open(gameDir)) {
      (void)game->removeTree("versions/" + id + "/" + platform::host().nativesFolder);
    }
  }
  // Everything lands inside the game folder, never through a link out of it.
  for (dl::File& f : files) f.rootDir = gameDir;
  return dl::Batch(ctx, "下载游戏文件", std::move(files), workers, report);
}

}  // namespace qv
