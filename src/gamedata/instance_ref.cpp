#include "gamedata/instance_ref.hpp"

#include "core/path.hpp"
#include "core/single_name.hpp"
#include "gamedata/instances.hpp"
#include "platform/fs.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

Result<InstanceRef> checkInstance(const Config& cfg, std::string_view id) {
  if (!isSingleName(id)) return fail("无效实例");
  std::string name(id);
  // Judged inside the game folder: an instance folder that is a link leading
  // out of it is no instance.
  auto game = fs::RootedDir::open(cfg.GameDir);
  if (!game || !game->isDir("versions/" + name)) return fail("无效实例");
  auto info = LoadVersion(cfg.GameDir, name);
  bool isolated = runsIsolated(cfg, info ? info->QV : std::nullopt);
  return InstanceRef{name, runFolder(cfg.GameDir, name, isolated)};
}

Status decodeField(const Params& in, std::string_view name, const Config& cfg, InstanceRef& out) {
  std::string given = QV_TRY(in.text(name));
  out = QV_TRY(checkInstance(cfg, given));
  return {};
}

}  // namespace qv
