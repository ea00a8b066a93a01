// Saves of an instance: listing, backups as a background task, deletion,
// opening the folder and the map overview.
#include <nlohmann/json.hpp>

#include "core/params.hpp"
#include "core/path.hpp"
#include "media/covers.hpp"
#include "platform/shell_open.hpp"
#include "service/state.hpp"
#include "service/world_methods.hpp"
#include "worlds/map_tiles.hpp"
#include "worlds/saves.hpp"

namespace qv {

RouteTable worldMethods(App& app, WorldSeams seams) {
  // Filled in before the copy below; the handlers keep that copy, since seams itself ends with
  // this call.
  if (!seams.openPath) seams.openPath = [](const std::string& target) { return platform::OpenPath(target); };
  auto open = seams.openPath;

  return {
      {"worlds",
       [&app](const Context&, std::string_view body) -> Result<json> {
         auto p = Params::parse(body);
         std::string inst = p.str("Instance");
         auto list = ListWorlds(runDir(app, inst));
         // No saves are answered with null, as the state snapshot does for its empty lists.
         if (list.empty()) return json(nullptr);
         json out = json::array();
         for (const World& w : list) {
           json v = w;
           // The cover is keyed by instance and folder name, the same key that deleteWorld resets.
           v["cover"] = CoverVersion(app.DataDir(), "world", inst, w.Folder);
           out.push_back(std::move(v));
         }
         return out;
       }},
      {"backupWorld",
       [&app, open](const Context&, std::string_view body) -> Result<json> {
         auto p = Params::parse(body);
         // The folder is resolved before the task starts, so a settings change during the backup
         // does not move its target.
         std::string dir = runDir(app, p.str("Instance"));
         std::string folder = p.str("Folder");
         std::string name = p.str("Name");
         // The answer only says that the task has started; a refused start is returned as the
         // error. The outcome of the backup itself comes later, through the task's status and the
         // event.
         QV_TRY_STATUS(app.background("备份 " + (name.empty() ? folder : name),
                                      [&app, open, dir, folder](const Context& ctx) -> Status {
                                        std::string zip = QV_TRY(BackupWorld(ctx, dir, folder));
                                        // Sent before the folder is opened, and the result of
                                        // opening is ignored: the backup exists whether or not a
                                        // file manager appears.
                                        app.emit("fixed", "已备份到 backups/" + path::baseName(zip));
                                        (void)open(path::parentOf(zip));
                                        return {};
                                      }));
         return json(nullptr);
       }},
      {"deleteWorld",
       [&app](const Context&, std::string_view body) -> Result<json> {
         auto p = Params::parse(body);
         std::string inst = p.str("Instance");
         // Checked before anything is touched, since a running game may have the save open and
         // write to it again.
         if (app.gameRunning(inst)) return fail("游戏正在运行，先退出游戏再删除存档");
         // A failed deletion returns here and leaves the cover alone. After a successful one the
         // cover goes too, so a later save with the same folder name does not inherit it.
         QV_TRY_STATUS(DeleteWorld(runDir(app, inst), p.str("Folder")));
         (void)ResetCover(app.DataDir(), "world", inst, p.str("Folder"));
         return json(nullptr);
       }},
      {"openWorld",
       [&app, open](const Context&, std::string_view body) -> Result<json> {
         auto p = Params::parse(body);
         // WorldDir's error is returned before anything is opened.
         std::string dir = QV_TRY(WorldDir(runDir(app, p.str("Instance")), p.str("Folder")));
         QV_TRY_STATUS(open(dir));
         return json(nullptr);
       }},
      {"mapInfo",
       [&app](const Context&, std::string_view body) -> Result<json> {
         // The setting is enforced here as well, before the save is looked at, so a hidden map
         // costs no work.
         if (app.store().Get().HideMap) return fail("世界地图预览已在设置里关闭");
         auto p = Params::parse(body);
         std::string dir = QV_TRY(WorldDir(runDir(app, p.str("Instance")), p.str("Folder")));
         return json(WorldMapInfo(dir));
       }},
  };
}

}  // namespace qv
