/*
 * Creates an instance by checking the requested name and then choosing one of three routes: the
 * Forge installer, the profile installer for other loaders, or plain vanilla. The loader routes
 * return whatever id their installer reports, while vanilla returns the chosen name or the game
 * version.
 */
#include "loaders/create_instance.hpp"

#include <fmt/format.h>

#include <ctime>

#include "core/path.hpp"
#include "gamedata/instances.hpp"
#include "gamedata/version.hpp"
#include "install/complete.hpp"
#include "loaders/fabric.hpp"
#include "loaders/forge_install.hpp"
#include "platform/fs.hpp"

namespace qv {

std::string instanceNameError(const std::string& name) {
  bool bad = name == "." || name == "..";
  // Read as unsigned, so the bytes of a Chinese name (0x80 and up) are not taken for control
  // characters below 32. An empty name passes.
  for (unsigned char c : name) {
    if (c < 32 ||
        std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
      bad = true;
    }
  }
  return bad ? "实例名不能包含 \\ / : * ? \" < > |" : "";
}

Result<std::string> CreateInstance(const Context& ctx, const std::string& game,
                                   const std::string& loader, const std::string& loaderVersion,
                                   const InstallEnv& env) {
  const std::string& name = env.Name;
  const std::string& gameDir = env.cfg.GameDir;
  if (std::string why = instanceNameError(name); !why.empty()) return fail(why);
  // An empty name skips this test, since the path would then be the versions folder itself.
  if (!name.empty() && fs::exists(path::join(gameDir, "versions/" + name))) {
    return fail(fmt::format("已存在名为「{}」的实例", name));
  }
  if (loader == "forge" || loader == "neoforge")
    return InstallForge(ctx, game, loader, loaderVersion, env);
  if (!loader.empty()) return InstallLoader(ctx, gameDir, game, loader, loaderVersion, name);

  QV_TRY_STATUS(InstallVanilla(ctx, gameDir, game));
  if (!name.empty() && name != game) {
    Version v;
    v.ID = name;
    v.InheritsFrom = game;
    v.Type = "release";
    InstanceMeta meta;
    meta.Name = name;
    meta.Game = game;
    meta.Created = static_cast<int64_t>(std::time(nullptr));
    v.QV = meta;
    // The folder is made inside the game folder with the document.
    QV_TRY_STATUS(SaveVersion(ctx, gameDir, v));
    return name;
  }
  // Without a separate name the vanilla document is the instance, and a name already recorded in
  // it is kept.
  stampMeta(ctx, gameDir, game, [&](InstanceMeta& m) {
    if (m.Name.empty()) m.Name = game;
    m.Game = game;
  });
  return game;
}

}  // namespace qv
