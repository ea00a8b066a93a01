/*
 * Writes, refreshes and removes the desktop shortcut that starts one instance. Creation, renaming
 * and removal all derive the same key from the data folder and the instance id, so a shortcut can
 * be found again without a stored record of it. Creation passes the written files or the failure
 * back to the page, while the other two drop the outcome of the platform call.
 */
#include "service/instance_shortcut.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/path.hpp"
#include "gamedata/instances.hpp"
#include "media/covers.hpp"
#include "platform/crypto.hpp"
#include "platform/desktop_shortcut.hpp"
#include "platform/fs_path.hpp"
#include "service/typed_method.hpp"

namespace qv {

namespace {

// Names the shortcut's file: the data folder and the instance, hashed, so
// neither name from outside becomes part of a path and launchers on other
// data folders keep their own shortcuts.
std::string shortcutKey(const App& app, const std::string& id) {
  // The result has a fixed shape of 34 characters: "D", 16 hex digits, "-", 16 hex digits. A
  // change to it would leave shortcuts already written under the old key out of reach of
  // renameShortcut and forgetShortcut.
  return "D" + crypto::sha256Hex(app.DataDir()).substr(0, 16) + "-" +
         crypto::sha256Hex(id).substr(0, 16);
}

platform::Shortcut shortcutFor(App& app, const std::string& id, const InstInfo& info) {
  platform::Shortcut s;
  s.key = shortcutKey(app, id);
  s.name = info.QV && !info.QV->Name.empty() ? info.QV->Name : id;
  std::string cover = CoverPath(app.DataDir(), "inst", id, "");
  std::error_code ec;
  // The error_code overload returns false instead of throwing, so a missing or unreadable cover
  // falls back to the icon name.
  s.icon =
      std::filesystem::is_regular_file(fs::toPath(cover), ec) ? cover : "org.quillaven.Quillaven";
  return s;
}

Result<json> createShortcut(App& app, const InstanceParams& p) {
  const std::string& id = p.Instance.ID;
  auto info = Info(app.root(), app.store().Get().GameDir, id);
  if (!info) return fail("无效实例");
  auto written = QV_TRY(platform::writeShortcut(shortcutFor(app, id, *info), {"--launch", id}));
  json out = json::array();
  for (const auto& f : written) out.push_back(f);
  return out;
}

}  // namespace

RouteTable shortcutMethods(App& app) {
  return {
      {"createShortcut", typed<InstanceParams>(app,
                                               [&app](const Context&, const InstanceParams& p) {
                                                 return createShortcut(app, p);
                                               })},
  };
}

void renameShortcut(App& app, const std::string& id) {
  std::string key = shortcutKey(app, id);
  // Without this check a rename would create a shortcut for an instance that had none.
  if (!platform::hasShortcut(key)) return;
  auto info = Info(app.root(), app.store().Get().GameDir, id);
  if (!info) return;
  (void)platform::writeShortcut(shortcutFor(app, id, *info), {"--launch", id});
}

void forgetShortcut(App& app, const std::string& id) {
  (void)platform::removeShortcut(shortcutKey(app, id));
}

}  // namespace qv
