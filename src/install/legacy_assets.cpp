#include "install/legacy_assets.hpp"

#include <fstream>

#include "core/path.hpp"
#include "files/routines.hpp"
#include "install/asset_index.hpp"
#include "platform/fs.hpp"

namespace qv {

Status copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return fail(Error::notFound("无法打开 " + from));
  QV_TRY_STATUS(fs::makeDirs(path::parentOf(to)));
  auto out = QV_TRY(fs::OutFile::create(to));
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    std::streamsize n = in.gcount();
    if (n > 0) QV_TRY_STATUS(out.write(buf, static_cast<size_t>(n)));
  }
  if (in.bad()) return fail("读取 " + from + " 失败");
  return out.close();
}

std::string prepareLegacyAssets(const Context& ctx, const std::string& gameDir,
                                const std::string& runDir, const Version& v) {
  auto index = loadAssetIndex(ctx, gameDir, v);
  if (!index) return {};
  const AssetIndexFile& idx = **index;
  if (!idx.Virtual && !idx.MapToResources) return {};
  std::string root = idx.MapToResources ? path::join(runDir, "resources")
                                        : path::join(gameDir, "assets/virtual/" + assetIndexID(v));
  for (const auto& [name, obj] : idx.Objects) {
    auto target = within(root, name);
    if (!target) continue;
    if (auto st = fs::stat(*target); st && !st->dir && st->size == obj.Size) continue;
    std::string source = assetObjectPath(gameDir, obj.Hash);
    if (!source.empty()) (void)copyFile(source, *target);
  }
  return root;
}

}  // namespace qv
