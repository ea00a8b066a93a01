#pragma once
// The methods and picture endpoints of saves, servers and skins, with their
// outside effects replaceable for tests.

#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "servers/ping.hpp"
#include "service/app.hpp"
#include "service/http_message.hpp"

namespace qv {

struct WorldSeams {
  // Shows a folder in the file manager; the platform's opener when empty.
  std::function<Status(const std::string&)> openPath;
  // How pings resolve names (tests point the SRV lookup at a fake).
  PingOptions ping;
};

RouteTable worldMethods(
    App& app, WorldSeams seams = {});  // worlds, backupWorld, deleteWorld, openWorld, mapInfo
RouteTable skinMethods(App& app);      // skinInfo, skinImport, skinModel, skinReset
RouteTable serverMethods(App& app,
                         WorldSeams seams = {});  // servers, pingServer, addServer, removeServer

// The checks of the save endpoints' query parameters. The save folder of
// `folder` in the run folder of `instance`: "无效实例" or "非法存档名" unless
// both are single names and the instance exists.
Result<std::string> checkedWorldDir(App& app, std::string_view instance, std::string_view folder);
// A map tile's save folder and region; "bad region" unless rx and rz are
// decimal integers (an optional sign and digits).
struct TileAddress {
  std::string worldDir;
  int rx = 0, rz = 0;
};
Result<TileAddress> checkTileAddress(App& app, std::string_view instance, std::string_view folder,
                                     std::string_view rx, std::string_view rz);

// /api/skin, /api/skinupload (a skin of at most 4 MiB), /api/worldicon and
// /api/maptile.
std::vector<Endpoint> worldEndpoints(App& app);

}  // namespace qv
