// The picture endpoints: image elements of the page load covers, screenshots
// and catalogue pictures from here, with the token in the query.
#include <algorithm>
#include <chrono>

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "downloads/sources.hpp"
#include "media/covers.hpp"
#include "media/image_proxy.hpp"
#include "media/image_type.hpp"
#include "media/mime_sniff.hpp"
#include "media/screenshots.hpp"
#include "platform/http_date.hpp"
#include "service/app.hpp"
#include "service/byte_ranges.hpp"
#include "service/http_message.hpp"
#include "service/pictures.hpp"
#include "service/state.hpp"

namespace qv {

namespace {

constexpr size_t kMaxCoverUpload = 25u << 20;

using Req = HttpRequest;
using Res = HttpResponse;

std::string param(const Req& req, const char* name) { return req.param(name); }

void plain(Res& res, int status, const std::string& text) { setPlain(res, status, text + "\n"); }

void envelope(Res& res, int status, const char* member, const json& value) {
  setEnvelope(res, status, member, value);
}

void cover(App& app, const Req& req, Res& res) {
  auto world = coverWorld(param(req, "kind"), param(req, "world"));
  if (!world) return plain(res, 400, world.error().text());
  auto bytes = readCover(app.DataDir(), param(req, "kind"), param(req, "inst"), *world);
  if (!bytes) return plain(res, 404, "none");
  auto type = ImageType(*bytes);
  res.set("Cache-Control", "max-age=31536000");
  std::string mime = type ? *type : sniffMimeType(*bytes);
  res.content(std::move(*bytes), std::move(mime));
}

void coverUpload(App& app, const Req& req, Res& res) {
  if (req.method != "POST") return plain(res, 403, "forbidden");
  auto world = coverWorld(param(req, "kind"), param(req, "world"));
  if (!world) return envelope(res, 400, "error", world.error().text());
  auto stored = SetCover(app.DataDir(), param(req, "kind"), param(req, "inst"), *world, req.body);
  if (!stored) return envelope(res, 400, "error", stored.error().text());
  envelope(res, 200, "result", nullptr);
}

std::string screenshotType(const std::string& file) {
  std::string lower = text::asciiLower(file);
  if (lower.ends_with(".png")) return "image/png";
  if (lower.ends_with(".jpg") || lower.ends_with(".jpeg")) return "image/jpeg";
  return "application/octet-stream";
}

}  // namespace

bool ifRangeHolds(std::string_view validator, int64_t modifiedNs, int64_t nowNs) {
  // We send no entity tags, so no tag can be the current one.
  if (validator.starts_with('"') || validator.starts_with("W/")) return false;
  auto date = http::parseHttpDate(validator);
  const int64_t modified = modifiedNs / 1'000'000'000;
  if (!date || *date != modified) return false;
  // A modification time is a strong validator only once its second is over:
  // a file written twice within one second keeps the same date.
  return nowNs - modifiedNs >= 1'000'000'000;
}

namespace {

// Served like a static file: Last-Modified with the conditional headers that
// use it, and byte ranges.
void screenshot(App& app, const Req& req, Res& res) {
  auto where = checkedScreenshot(app, param(req, "inst"), param(req, "file"));
  if (!where) return plain(res, 400, where.error().text());
  auto shot = openScreenshot(where->runDir, where->name);
  if (!shot) return plain(res, 404, "404 page not found");
  int64_t modified = shot->mtimeNs() / 1'000'000'000;
  if (auto since = http::parseHttpDate(req.header("If-Unmodified-Since"));
      since && modified > *since) {
    return plain(res, 412, "Precondition Failed");
  }
  res.set("Cache-Control", "max-age=3600");
  res.set("Last-Modified", http::formatHttpDate(modified));
  res.set("Accept-Ranges", "bytes");
  if (auto since = http::parseHttpDate(req.header("If-Modified-Since"));
      since && req.header("If-None-Match").empty() && modified <= *since &&
      (req.method == "GET" || req.method == "HEAD")) {
    res.status = 304;
    return;
  }
  // A stale copy must not be patched with a piece of the new file: the whole
  // file goes out instead.
  bool rangeHolds = true;
  if (req.hasHeader("If-Range")) {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    rangeHolds = ifRangeHolds(req.header("If-Range"), shot->mtimeNs(), now);
  }
  auto bytes = shot->readAll();
  if (!bytes) return plain(res, 404, "404 page not found");
  res.content(std::move(*bytes), screenshotType(where->name));
  if (rangeHolds) applyByteRanges(req, res);
}

void img(App& app, const Req& req, Res& res) {
  std::string url = param(req, "u");
  if (!imageURLAllowed(url)) return plain(res, 400, "bad url");
  auto picture = proxyImage(req.ctx, app.DataDir(), url, dl::GetBytes);
  if (!picture) return plain(res, 502, picture.error().text());
  res.set("Cache-Control", "max-age=604800");
  // The bytes come from outside and are served from the page's own origin:
  // opened as a document they must not run script or be read as another type.
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  res.content(std::move(picture->bytes), picture->type);
}

}  // namespace

std::vector<Endpoint> pictureEndpoints(App& app) {
  auto bind = [&app](void (*fn)(App&, const Req&, Res&)) {
    return [&app, fn](const Req& req, Res& res) { fn(app, req, res); };
  };
  return {{"/api/cover", 0, bind(cover)},
          {"/api/coverupload", kMaxCoverUpload, bind(coverUpload)},
          {"/api/shot", 0, bind(screenshot)},
          {"/api/img", 0, bind(img)}};
}

}  // namespace qv
