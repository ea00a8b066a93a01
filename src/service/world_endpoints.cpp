// Picture endpoints of skins and saves: the skin shown for an account, skin
// uploads, save icons and map tiles.
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/path.hpp"
#include "platform/fs.hpp"
#include "service/http_message.hpp"
#include "service/state.hpp"
#include "service/tile_slots.hpp"
#include "service/world_methods.hpp"
#include "skins/skins.hpp"
#include "web_assets.hpp"
#include "worlds/map_tiles.hpp"
#include "worlds/saves.hpp"

namespace qv {

namespace {

// 4 MiB, or 4194304 bytes. Only the upload endpoint in the table at the end gets it; the others
// are given 0.
constexpr size_t kMaxSkinUpload = 4u << 20;

std::string param(const HttpRequest& req, const char* name) { return req.param(name); }

void plain(HttpResponse& res, int status, const std::string& text) { setPlain(res, status, text); }

void envelope(HttpResponse& res, int status, const char* member, const json& value) {
  setEnvelope(res, status, member, value);
}

}  // namespace

std::vector<Endpoint> worldEndpoints(App& app) {
  auto forbidden = [](HttpResponse& res) { plain(res, 403, "forbidden\n"); };

  auto skinImage = [&app](const HttpRequest& req, HttpResponse& res) {
    // What an unknown account gets: no picture and the classic model. The fallback below then
    // supplies the picture.
    AccountSkinResult skin{std::nullopt, SkinMeta{"classic", "default", ""}};
    auto [account, found] = app.accounts().Get(param(req, "id"));
    if (found) skin = AccountSkin(req.ctx, app.DataDir(), account);
    std::string png;
    if (skin.png) {
      png = std::move(*skin.png);
    } else {
      png = std::string(web::asset("skin_default.png").value_or(""));
      // The source is set to match the bundled picture actually sent, whatever AccountSkin named;
      // the model is kept as it came.
      skin.meta.Source = "default";
    }
    res.set("Cache-Control", "no-store");
    res.set("X-Skin-Model", skin.meta.Model);
    res.set("X-Skin-Source", skin.meta.Source);
    res.content(std::move(png), "image/png");
  };

  auto skinUpload = [&app, forbidden](const HttpRequest& req, HttpResponse& res) {
    if (req.method != "POST") return forbidden(res);
    // A view into the request's body, not a copy; its uses end before this handler returns.
    std::string_view picture(req.body);
    std::string id = param(req, "id");
    auto [account, found] = app.accounts().Get(id);
    if (!found) return envelope(res, 400, "error", "账户不存在");
    std::string model = param(req, "model");
    // Stored locally before the official upload, so a picture refused here is never sent on. If
    // the later upload fails, the answer is 400 and this local copy stays.
    if (auto saved = SaveCustomSkin(app.DataDir(), id, picture, model, param(req, "name"));
        !saved) {
      return envelope(res, 400, "error", saved.error().text());
    }
    if (param(req, "official") == "1") {
      if (auto up = UploadOfficialSkin(req.ctx, picture, model, account); !up) {
        return envelope(res, 400, "error", up.error().text());
      }
      ResetSkin(app.DataDir(), id);
      dropOfficialCache(app.DataDir(), id);
    }
    envelope(res, 200, "result", nullptr);
  };

  auto worldIcon = [&app](const HttpRequest& req, HttpResponse& res) {
    // Both names are checked here before they are used to reach the icon below; `dir` itself
    // serves only as the verdict.
    auto dir = checkedWorldDir(app, param(req, "inst"), param(req, "world"));
    if (!dir) return plain(res, 400, "bad");
    auto icon = readWorldIcon(runDir(app, param(req, "inst")), param(req, "world"));
    if (!icon) return plain(res, 404, "none");
    res.content(std::move(*icon), "image/png");
  };

  auto mapTile = [&app](const HttpRequest& req, HttpResponse& res) {
    // Checked ahead of the wait, so a bad address is answered at once and never takes up a render
    // slot.
    auto at = checkTileAddress(app, param(req, "inst"), param(req, "world"), param(req, "rx"),
                               param(req, "rz"));
    if (!at) return plain(res, 400, at.error().text());
    std::string cache = mapCacheDir(app.DataDir(), at->worldDir);
    // A request whose client has left gives up its wait: nothing is rendered
    // for nobody, and the connection is not kept.
    if (!app.tileSlots().acquire(req.ctx)) {
      res.status = 503;
      res.set("Connection", "close");
      return;
    }
    // The render stops at its budget, and when its client leaves.
    // Read through the save folder opened inside the run folder, so the
    // folder checked is the folder rendered.
    auto save = openWorld(runDir(app, param(req, "inst")), param(req, "world"));
    // A save that failed to open becomes the same result type instead of an early return, so both
    // outcomes reach the release below.
    auto png = save ? RegionTile(req.ctx, cache, *save, param(req, "dim"), at->rx, at->rz)
                    : Result<std::string>(fail(save.error()));
    // A successful acquire needs exactly one release. A return added between the two would lose a
    // slot for good, and after three such losses later requests would wait until their clients
    // leave.
    app.tileSlots().release();
    if (!png) return plain(res, 404, png.error().text());
    // The browser may keep the tile but has to ask again before reusing it, unlike the skin's
    // no-store, which forbids keeping it.
    res.set("Cache-Control", "no-cache");
    res.content(std::move(*png), "image/png");
  };

  return {{"/api/skin", 0, skinImage},
          {"/api/skinupload", kMaxSkinUpload, skinUpload},
          {"/api/worldicon", 0, worldIcon},
          {"/api/maptile", 0, mapTile}};
}

}  // namespace qv
