// The multiplayer server list of an instance and server pings. The game
// rewrites servers.dat while it runs, so changes wait until it has ended.
#include <nlohmann/json.hpp>

#include "servers/server_list.hpp"
#include "service/typed_method.hpp"
#include "service/world_methods.hpp"

namespace qv {

namespace {

// Shared by the two handlers that change the list; listing and pinging work during a game too.
constexpr const char* kGameRunning = "游戏正在运行时修改会被游戏覆盖，先退出游戏";

// The address is plain text at this point and is checked in the handler.
struct PingParams {
  std::string Addr;
  static auto fields() { return std::tuple{field("Addr", &PingParams::Addr)}; }
};

struct AddServerParams {
  InstanceRef Instance;
  std::string Name;
  std::string IP;
  static auto fields() {
    return std::tuple{field("Instance", &AddServerParams::Instance),
                      field("Name", &AddServerParams::Name), field("IP", &AddServerParams::IP)};
  }
};

// An entry is addressed by its IP alone; the name plays no part in removal.
struct RemoveServerParams {
  InstanceRef Instance;
  std::string IP;
  static auto fields() {
    return std::tuple{field("Instance", &RemoveServerParams::Instance),
                      field("IP", &RemoveServerParams::IP)};
  }
};

}  // namespace

// The seams supply the ping options. They are copied to a local and from there into the handler,
// so the handler does not refer to the parameter after this function returns. The app is captured
// by reference and must outlive the table.
RouteTable serverMethods(App& app, WorldSeams seams) {
  PingOptions ping = seams.ping;
  return {
      {"servers",
       typed<InstanceParams>(app,
                             [](const Context&, const InstanceParams& p) -> Result<json> {
                               auto list = ListServers(p.Instance.RunDir);
                               // The cause is kept behind a prefix, so the player sees both what
                               // failed and why.
                               if (!list)
                                 return fail(Error::wrap("读取服务器列表失败：", list.error()));
                               // Starts as an array so that an empty server list is sent as [] and
                               // not as null.
                               json out = json::array();
                               for (const Server& s : *list) out.push_back(s);
                               return out;
                             })},
      {"pingServer",
       typed<PingParams>(app,
                         [ping](const Context& ctx, const PingParams& p) -> Result<json> {
                           // Malformed addresses are turned away before any connection is tried.
                           // This is the one check that makes the method itself fail; what the
                           // ping finds is returned as its result.
                           if (!ValidServer(p.Addr)) return fail("服务器地址不正确");
                           return json(PingServer(ctx, p.Addr, ping));
                         })},
      {"addServer",
       typed<AddServerParams>(app,
                              [&app](const Context&, const AddServerParams& p) -> Result<json> {
                                // Tested ahead of the write, so a refused call leaves the list as
                                // it was.
                                if (app.gameRunning(p.Instance.ID)) return fail(kGameRunning);
                                QV_TRY_STATUS(AddServer(p.Instance.RunDir, p.Name, p.IP));
                                return json(nullptr);
                              })},
      {"removeServer", typed<RemoveServerParams>(
                           app,
                           [&app](const Context&, const RemoveServerParams& p) -> Result<json> {
                             // Removal rewrites the same list as adding does and needs the same
                             // guard.
                             if (app.gameRunning(p.Instance.ID)) return fail(kGameRunning);
                             QV_TRY_STATUS(RemoveServer(p.Instance.RunDir, p.IP));
                             return json(nullptr);
                           })},
  };
}

}  // namespace qv
