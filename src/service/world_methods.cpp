// Saves of an instance: listing, backups as a background task, deletion,
// opening the folder and the map overview.
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/path.hpp"
#include "media/covers.hpp"
#include "platform/shell_open.hpp"
#include "service/typed_method.hpp"
#include "service/world_methods.hpp"
#include "worlds/map_tiles.hpp"
#include "worlds/saves.hpp"

namespace qv {

namespace {

struct SaveParams {
  InstanceRef Instance;
  SaveName Folder;
  static auto fields() {
    return std::tuple{field("Instance", &SaveParams::Instance),
                      field("Folder", &SaveParams::Folder)};
  }
};

struct BackupParams {
  InstanceRef Instance;
  SaveName Folder;
  std::string Name;
  static auto fields() {
    return std::tuple{field("Instance", &BackupParams::Instance),
                      field("Folder", &BackupParams::Folder), field("Name", &BackupParams::Name)};
  }
};

// An optional sign and decimal digits, nothing else.
std::optional<int> regionCoord(std::string_view v) {
  // from_chars takes a minus but no plus, so the plus is dropped first: "+3" is read as "3".
  if (v.starts_with('+')) v.remove_prefix(1);
  // Catches an empty text, a lone "+" (empty by now) and a lone "-".
  if (v.empty() || (v.front() == '-' && v.size() == 1)) return std::nullopt;
  int out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // Both tests are needed: "12x" parses as 12 without an error but stops before the x, while
  // "99999999999" is digits to its end yet doesn't fit a 32-bit int.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return out;
}

}  // namespace

// Serves callers that hold raw request text rather than a decoded record. The instance is resolved
// first because it supplies the run folder, then the save name is checked, and only checked values
// go into the path. The first failure is returned as it is.
Result<std::string> checkedWorldDir(App& app, std::string_view instance, std::string_view folder) {
  InstanceRef inst = QV_TRY(checkInstance(app.store().Get(), instance));
  SaveName save = QV_TRY(SaveName::check(folder));
  return WorldDir(inst.RunDir, save.str());
}

Result<TileAddress> checkTileAddress(App& app, std::string_view instance, std::string_view folder,
                                     std::string_view rx, std::string_view rz) {
  // A wrong instance or save is reported ahead of a wrong coordinate. Negative regions are valid:
  // "-1" and "0" give -1 and 0.
  std::string dir = QV_TRY(checkedWorldDir(app, instance, folder));
  auto x = regionCoord(rx);
  auto z = regionCoord(rz);
  if (!x || !z) return fail("bad region");
  return TileAddress{std::move(dir), *x, *z};
}

RouteTable worldMethods(App& app, WorldSeams seams) {
  if (!seams.openPath)
    seams.openPath = [](const std::string& target) { return platform::OpenPath(target); };
  // The handlers capture this copy by value, as `seams` is gone once the table is returned.
  auto open = seams.openPath;

  return {
      {"worlds", typed<InstanceParams>(
                     app,
                     [&app](const Context&, const InstanceParams& p) -> Result<json> {
                       auto list = ListWorlds(p.Instance.RunDir);
                       if (list.empty()) return json(nullptr);
                       json out = json::array();
                       for (const World& w : list) {
                         json v = w;
                         // Keyed by instance and folder, the same pair deleteWorld passes to
                         // ResetCover.
                         v["cover"] = CoverVersion(app.DataDir(), "world", p.Instance.ID, w.Folder);
                         out.push_back(std::move(v));
                       }
                       return out;
                     })},
      {"backupWorld",
       typed<BackupParams>(app,
                           [&app, open](const Context&, const BackupParams& p) -> Result<json> {
                             // Copied out, because the task may still be running when `p`, a local
                             // of the calling handler, is gone.
                             std::string dir = p.Instance.RunDir, folder = p.Folder.str();
                             // Only a failure to start is returned here. The null below means that
                             // the task was accepted; a finished backup is told by the "fixed"
                             // event.
                             QV_TRY_STATUS(app.background(
                                 "备份 " + (p.Name.empty() ? folder : p.Name),
                                 [&app, open, dir, folder](const Context& ctx) -> Status {
                                   std::string zip = QV_TRY(BackupWorld(ctx, dir, folder));
                                   // A failed backup has already left through QV_TRY, so it brings
                                   // neither message nor folder. Failing to open the folder is
                                   // ignored, since the backup itself is done by then.
                                   app.emit("fixed", "已备份到 backups/" + path::baseName(zip));
                                   (void)open(path::parentOf(zip));
                                   return {};
                                 }));
                             return json(nullptr);
                           })},
      {"deleteWorld",
       typed<SaveParams>(app,
                         [&app](const Context&, const SaveParams& p) -> Result<json> {
                           if (app.gameRunning(p.Instance.ID))
                             return fail("游戏正在运行，先退出游戏再删除存档");
                           // The cover is reset only after this succeeds, so a save that couldn't
                           // be deleted keeps its picture.
                           QV_TRY_STATUS(DeleteWorld(p.Instance.RunDir, p.Folder.str()));
                           (void)ResetCover(app.DataDir(), "world", p.Instance.ID, p.Folder.str());
                           return json(nullptr);
                         })},
      {"openWorld", typed<SaveParams>(app,
                                      [open](const Context&, const SaveParams& p) -> Result<json> {
                                        std::string dir =
                                            QV_TRY(WorldDir(p.Instance.RunDir, p.Folder.str()));
                                        // Opening is the whole request here, so its failure is
                                        // returned, unlike after a backup.
                                        QV_TRY_STATUS(open(dir));
                                        return json(nullptr);
                                      })},
      {"mapInfo", typed<SaveParams>(app,
                                    [&app](const Context&, const SaveParams& p) -> Result<json> {
                                      if (app.store().Get().HideMap)
                                        return fail("世界地图预览已在设置里关闭");
                                      // Everything is read through the folder
                                      // opened here, inside the run folder.
                                      auto save = openWorld(p.Instance.RunDir, p.Folder.str());
                                      // A save that isn't found answers with an empty MapInfo
                                      // below; other failures to open it are errors.
                                      if (!save && !save.error().isNotFound())
                                        return fail(save.error());
                                      return save ? json(WorldMapInfo(*save)) : json(MapInfo{});
                                    })},
  };
}

}  // namespace qv
