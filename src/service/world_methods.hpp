#pragma once
// The methods and picture endpoints of saves, servers and skins, with their
// outside effects replaceable for tests.

#include <functional>
#include <string>

#include "core/error.hpp"
#include "servers/ping.hpp"
#include "service/app.hpp"

namespace httplib {
class Server;
}

namespace qv {

struct WorldSeams {
  // Shows a folder in the file manager; the platform's opener when empty.
  std::function<Status(const std::string&)> openPath;
  // How pings resolve names (tests point the SRV lookup at a fake).
  PingOptions ping;
};

RouteTable worldMethods(App& app, WorldSeams seams = {});   // worlds, backupWorld, deleteWorld, openWorld, mapInfo
RouteTable skinMethods(App& app);                           // skinInfo, skinImport, skinModel, skinReset
RouteTable serverMethods(App& app, WorldSeams seams = {});  // servers, pingServer, addServer, removeServer

// /api/skin, /api/skinupload, /api/worldicon and /api/maptile. Registered
// before the general /api/ route so these exact paths win.
void addWorldEndpoints(httplib::Server& server, App& app);

}  // namespace qv
