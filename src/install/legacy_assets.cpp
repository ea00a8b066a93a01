#include "install/legacy_assets.hpp"

#include <fstream>

#include "core/path.hpp"
#include "files/routines.hpp"
#include "install/asset_index.hpp"
#include "platform/fs.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

Status copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return fail(Error::notFound("无法打开 " + from));
  QV_TRY_STATUS(fs::makeDirs(path::parentOf(to)));
  auto out = QV_TRY(fs::OutFile::create(to));
  char buf[65536];
  while (in) {
    // The last read usually hits the end of the file yet still delivers bytes, so gcount decides
    // what is written, not the stream state.
    in.read(buf, sizeof buf);
    std::streamsize n = in.gcount();
    if (n > 0) QV_TRY_STATUS(out.write(buf, static_cast<size_t>(n)));
  }
  if (in.bad()) return fail("读取 " + from + " 失败");
  return out.close();
}

namespace {

// An asset file of an old version: sounds and music stay far below this.
constexpr int64_t kLegacyAssetCap = 64 << 20;

// The legacy root opened (and made) inside its parent folder.
Result<fs::RootedDir> legacyRoot(const std::string& gameDir, const std::string& runDir,
                                 const AssetIndexFile& idx, const std::string& indexID) {
  if (idx.MapToResources) {
    fs::RootedDir run = QV_TRY(fs::RootedDir::openOrCreate(runDir));
    return run.makeDirs("resources");
  }
  fs::RootedDir game = QV_TRY(fs::RootedDir::open(gameDir));
  return game.makeDirs("assets/virtual/" + indexID);
}

// One object copied to its name: read inside the game folder, written inside
// the legacy root, where a link on the way that leads out refuses the copy and
// a link in the copy's place is replaced, never written through.
Status copyObject(const fs::RootedDir& game, const fs::RootedDir& root, const std::string& hash,
                  const std::string& name) {
  std::string bytes =
      QV_TRY(game.readFile("assets/objects/" + hash.substr(0, 2) + "/" + hash, kLegacyAssetCap));
  std::string folder = path::parentOf(name);
  if (folder != ".") QV_TRY_STATUS(root.makeDirs(folder));
  return root.writeFile(name, bytes);
}

}  // namespace

std::string prepareLegacyAssets(const Context& ctx, const std::string& gameDir,
                                const std::string& runDir, const Version& v) {
  auto index = loadAssetIndex(ctx, gameDir, v);
  if (!index) return {};
  const AssetIndexFile& idx = **index;
  if (!idx.Virtual && !idx.MapToResources) return {};
  std::string root = idx.MapToResources ? path::join(runDir, "resources")
                                        : path::join(gameDir, "assets/virtual/" + assetIndexID(v));
  auto game = fs::RootedDir::open(gameDir);
  auto legacy = legacyRoot(gameDir, runDir, idx, assetIndexID(v));
  if (!game || !legacy) return root;
  for (const auto& [name, obj] : idx.Objects) {
    // The name relative to the legacy root; one that would leave it is skipped.
    auto rel = within(".", name);
    if (!rel || assetObjectPath(gameDir, obj.hash).empty()) continue;
    if (auto st = legacy->stat(*rel); st && st->type == fs::EntryType::File && st->size == obj.Size)
      continue;
    (void)copyObject(*game, *legacy, obj.hash, *rel);
  }
  return root;
}

}  // namespace qv
