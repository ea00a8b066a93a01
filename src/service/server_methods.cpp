// The multiplayer server list of an instance and server pings. The game
// rewrites servers.dat while it runs, so changes wait until it has ended.
#include <nlohmann/json.hpp>

#include "core/params.hpp"
#include "servers/server_list.hpp"
#include "service/state.hpp"
#include "service/world_methods.hpp"

namespace qv {

namespace {
// Shared by the two handlers that write the list.
constexpr const char* kGameRunning = "游戏正在运行时修改会被游戏覆盖，先退出游戏";
}

RouteTable serverMethods(App& app, WorldSeams seams) {
  // Copied out of `seams`, which is gone once this function returns; the ping handler then keeps
  // its own copy.
  PingOptions ping = seams.ping;
  return {
      {"servers",
       [&app](const Context&, std::string_view body) -> Result<json> {
         auto p = Params::parse(body);
         auto list = ListServers(runDir(app, p.str("Instance")));
         // An unreadable list is reported as an error with its cause, so it can't be mistaken for
         // an instance without servers.
         if (!list) return fail(Error::wrap("读取服务器列表失败：", list.error()));
         // Starts as an array on purpose: a default json value is null, and an instance without
         // servers would then answer null instead of [].
         json out = json::array();
         for (const Server& s : *list) out.push_back(s);
         return out;
       }},
      {"pingServer",
       [ping](const Context& ctx, std::string_view body) -> Result<json> {
         auto p = Params::parse(body);
         std::string addr = p.str("Addr");
         // The address is checked before anything goes out to the network.
         if (!ValidServer(addr)) return fail("服务器地址不正确");
         return json(PingServer(ctx, addr, ping));
       }},
      {"addServer",
       [&app](const Context&, std::string_view body) -> Result<json> {
         auto p = Params::parse(body);
         std::string inst = p.str("Instance");
         // Asked before the write, and for this instance only: a game running from another
         // instance doesn't block the change.
         if (app.gameRunning(inst)) return fail(kGameRunning);
         QV_TRY_STATUS(AddServer(runDir(app, inst), p.str("Name"), p.str("IP")));
         return json(nullptr);
       }},
      {"removeServer",
       [&app](const Context&, std::string_view body) -> Result<json> {
         auto p = Params::parse(body);
         std::string inst = p.str("Instance");
         if (app.gameRunning(inst)) return fail(kGameRunning);
         // The entry to remove is named by its address; the request's name plays no part.
         QV_TRY_STATUS(RemoveServer(runDir(app, inst), p.str("IP")));
         return json(nullptr);
       }},
  };
}

}  // namespace qv
