// Picture endpoints of skins and saves: the skin shown for an account, skin
// uploads, save icons and map tiles.
#include <httplib.h>

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/path.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "service/state.hpp"
#include "service/tile_slots.hpp"
#include "service/world_methods.hpp"
#include "skins/skins.hpp"
#include "web_assets.hpp"
#include "worlds/map_tiles.hpp"
#include "worlds/saves.hpp"

namespace qv {

namespace {

constexpr size_t kMaxSkinUpload = 4u << 20;
// How often a waiting tile request looks whether its client is still there.
constexpr auto kGonePoll = std::chrono::milliseconds(100);
// Where the connection cannot be watched, a tile request waits for a slot at
// most this long, so abandoned requests do not pile up for ever.
constexpr auto kBlindSlotWait = std::chrono::seconds(30);

std::string param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

void plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

void envelope(httplib::Response& res, int status, const char* member, const json& value) {
  json body = json::object();
  body[member] = value;
  res.status = status;
  res.set_content(encodeJSON(body) + "\n", "application/json");
}

}  // namespace

void addWorldEndpoints(httplib::Server& server, App& app) {
  auto authed = [&app](const httplib::Request& req) {
    return app.authed(req.get_header_value("X-Token"), param(req, "t"));
  };
  auto forbidden = [](httplib::Response& res) { plain(res, 403, "forbidden\n"); };

  auto skinImage = [&app, authed, forbidden](const httplib::Request& req, httplib::Response& res) {
    if (!authed(req)) return forbidden(res);
    AccountSkinResult skin{std::nullopt, SkinMeta{"classic", "default", ""}};
    auto [account, found] = app.accounts().Get(param(req, "id"));
    if (found) skin = AccountSkin(app.root(), app.DataDir(), account);
    std::string png;
    if (skin.png) {
      png = std::move(*skin.png);
    } else {
      png = std::string(web::asset("skin_default.png").value_or(""));
      skin.meta.Source = "default";
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Skin-Model", skin.meta.Model);
    res.set_header("X-Skin-Source", skin.meta.Source);
    res.set_content(png, "image/png");
  };

  auto skinUpload = [&app, authed, forbidden](const httplib::Request& req, httplib::Response& res) {
    if (!authed(req) || req.method != "POST") return forbidden(res);
    std::string_view picture(req.body);
    if (picture.size() > kMaxSkinUpload) picture = picture.substr(0, kMaxSkinUpload);
    std::string id = param(req, "id");
    auto [account, found] = app.accounts().Get(id);
    if (!found) return envelope(res, 400, "error", "账户不存在");
    std::string model = param(req, "model");
    if (auto saved = SaveCustomSkin(app.DataDir(), id, picture, model, param(req, "name"));
        !saved) {
      return envelope(res, 400, "error", saved.error().text());
    }
    if (param(req, "official") == "1") {
      if (auto up = UploadOfficialSkin(app.root(), picture, model, account); !up) {
        return envelope(res, 400, "error", up.error().text());
      }
      ResetSkin(app.DataDir(), id);
      DropOfficialCache(app.DataDir(), id);
    }
    envelope(res, 200, "result", nullptr);
  };

  auto worldIcon = [&app, authed, forbidden](const httplib::Request& req, httplib::Response& res) {
    if (!authed(req)) return forbidden(res);
    auto dir = checkedWorldDir(app, param(req, "inst"), param(req, "world"));
    if (!dir) return plain(res, 400, "bad");
    auto icon = ReadWorldIcon(runDir(app, param(req, "inst")), param(req, "world"));
    if (!icon) return plain(res, 404, "none");
    res.set_content(std::move(*icon), "image/png");
  };

  auto mapTile = [&app, authed, forbidden](const httplib::Request& req, httplib::Response& res) {
    if (!authed(req)) return forbidden(res);
    auto at = checkTileAddress(app, param(req, "inst"), param(req, "world"), param(req, "rx"),
                               param(req, "rz"));
    if (!at) return plain(res, 400, at.error().text());
    std::string cache = mapCacheDir(app.DataDir(), at->worldDir);
    // The HTTP library does not tell a handler that its client has gone, so
    // the wait for a slot watches the connection itself.
    platform::PeerWatch client(req.local_addr, req.local_port, req.remote_addr, req.remote_port);
    std::optional<std::chrono::steady_clock::duration> limit;
    if (!client.watching()) limit = kBlindSlotWait;
    if (!tileSlots().acquire([&client] { return client.gone(); }, kGonePoll, limit)) {
      // Nobody is listening (or, unwatched, most likely nobody): nothing is
      // rendered, and the connection is not kept.
      res.status = 503;
      res.set_header("Connection", "close");
      return;
    }
    auto png = RegionTile(cache, at->worldDir, param(req, "dim"), at->rx, at->rz);
    tileSlots().release();
    if (!png) return plain(res, 404, png.error().text());
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::move(*png), "image/png");
  };

  for (auto* route : {"/api/skin", "/api/skinupload", "/api/worldicon", "/api/maptile"}) {
    std::string path = route;
    httplib::Server::Handler h = path == "/api/skin"         ? httplib::Server::Handler(skinImage)
                                 : path == "/api/skinupload" ? httplib::Server::Handler(skinUpload)
                                 : path == "/api/worldicon"  ? httplib::Server::Handler(worldIcon)
                                                             : httplib::Server::Handler(mapTile);
    server.Get(path, h);
    // Posts with a body go to content-reading handlers first, so these paths
    // read their body themselves (a skin is cut at 4 MiB there).
    server.Post(path, [h](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& read) {
      httplib::Request copy = req;
      read([&](const char* data, size_t len) {
        copy.body.append(data, std::min(len, kMaxSkinUpload + 1 -
                                                 std::min(copy.body.size(), kMaxSkinUpload + 1)));
        return true;
      });
      h(copy, res);
    });
    server.Post(path, h);
    server.Put(path, h);
    server.Delete(path, h);
  }
}

}  // namespace qv
