#include "content/instance_creation.hpp"

#include <chrono>
#include <mutex>

#include "gamedata/instances.hpp"
#include "gamedata/version.hpp"
#include "install/complete.hpp"
#include "platform/fs.hpp"

namespace qv::content {

namespace {

std::mutex& creatorMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
InstanceCreator& creatorSlot() {
  static auto* fn = new InstanceCreator();
  return *fn;
}

}  // namespace

void setInstanceCreator(InstanceCreator creator) {
  std::lock_guard lock(creatorMu());
  creatorSlot() = std::move(creator);
}

Result<std::string> createInstance(const Context& ctx, const std::string& game,
                                   const std::string& loader, const std::string& loaderVersion,
                                   const InstallEnv& env) {
  InstanceCreator fn;
  {
    std::lock_guard lock(creatorMu());
    fn = creatorSlot();
  }
  if (!fn) fn = createVanillaInstance;
  return fn(ctx, game, loader, loaderVersion, env);
}

Result<std::string> createVanillaInstance(const Context& ctx, const std::string& game,
                                          const std::string& loader, const std::string&,
                                          const InstallEnv& env) {
  if (!loader.empty()) return fail("暂不支持安装 " + loader + " 加载器");
  const std::string& gameDir = env.Cfg.GameDir;
  const std::string& name = env.Name;
  if (!name.empty() && !validVersionID(name)) return fail("非法实例名");
  if (!name.empty() && fs::exists(gameDir + "/versions/" + name)) {
    return fail("已存在名为「" + name + "」的实例");
  }
  QV_TRY_STATUS(InstallVanilla(ctx, gameDir, game));
  if (!name.empty() && name != game) {
    Version v;
    v.ID = name;
    v.InheritsFrom = game;
    v.Type = "release";
    InstanceMeta meta;
    meta.Name = name;
    meta.Game = game;
    meta.Created = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    v.QV = meta;
    QV_TRY_STATUS(SaveVersion(gameDir, v));
    return name;
  }
  stampMeta(gameDir, game, [&](InstanceMeta& m) {
    if (m.Name.empty()) m.Name = game;
    m.Game = game;
  });
  return game;
}

}  // namespace qv::content
