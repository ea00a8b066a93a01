// The picture endpoints: image elements of the page load covers, screenshots
// and catalogue pictures from here, with the token in the query.
#include <httplib.h>

#include <algorithm>
#include <chrono>

#include "core/json_text.hpp"
#include "downloads/sources.hpp"
#include "media/covers.hpp"
#include "media/image_proxy.hpp"
#include "media/image_type.hpp"
#include "media/mime_sniff.hpp"
#include "media/screenshots.hpp"
#include "platform/http_date.hpp"
#include "service/app.hpp"
#include "service/pictures.hpp"
#include "service/state.hpp"

namespace qv {

namespace {

constexpr size_t kMaxCoverUpload = 25u << 20;

using Req = httplib::Request;
using Res = httplib::Response;

std::string param(const Req& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

bool authed(App& app, const Req& req) {
  return app.authed(req.get_header_value("X-Token"), param(req, "t"));
}

void plain(Res& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void envelope(Res& res, int status, const char* member, const json& value) {
  json body = json::object();
  body[member] = value;
  res.status = status;
  res.set_content(encodeJSON(body) + "\n", "application/json");
}

void cover(App& app, const Req& req, Res& res, std::string_view) {
  auto world = coverWorld(param(req, "kind"), param(req, "world"));
  if (!world) return plain(res, 400, world.error().text());
  auto bytes = ReadCover(app.DataDir(), param(req, "kind"), param(req, "inst"), *world);
  if (!bytes) return plain(res, 404, "none");
  auto type = ImageType(*bytes);
  res.set_header("Cache-Control", "max-age=31536000");
  res.set_content(std::move(*bytes), type ? *type : sniffMimeType(*bytes));
}

void coverUpload(App& app, const Req& req, Res& res, std::string_view body) {
  if (req.method != "POST") return plain(res, 403, "forbidden");
  auto world = coverWorld(param(req, "kind"), param(req, "world"));
  if (!world) return envelope(res, 400, "error", world.error().text());
  auto stored = SetCover(app.DataDir(), param(req, "kind"), param(req, "inst"), *world, body);
  if (!stored) return envelope(res, 400, "error", stored.error().text());
  envelope(res, 200, "result", nullptr);
}

std::string screenshotType(const std::string& file) {
  std::string lower = file;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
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
// use it, and byte ranges (the HTTP library cuts the body to the range).
void screenshot(App& app, const Req& req, Res& res, std::string_view) {
  auto where = checkedScreenshot(app, param(req, "inst"), param(req, "file"));
  if (!where) return plain(res, 400, where.error().text());
  auto shot = OpenScreenshot(where->runDir, where->name);
  if (!shot) return plain(res, 404, "404 page not found");
  int64_t modified = shot->mtimeNs() / 1'000'000'000;
  if (auto since = http::parseHttpDate(req.get_header_value("If-Unmodified-Since"));
      since && modified > *since) {
    return plain(res, 412, "Precondition Failed");
  }
  res.set_header("Cache-Control", "max-age=3600");
  res.set_header("Last-Modified", http::formatHttpDate(modified));
  res.set_header("Accept-Ranges", "bytes");
  if (auto since = http::parseHttpDate(req.get_header_value("If-Modified-Since"));
      since && req.get_header_value("If-None-Match").empty() && modified <= *since &&
      (req.method == "GET" || req.method == "HEAD")) {
    res.status = 304;
    return;
  }
  if (!req.ranges.empty() && req.has_header("If-Range") && req.method == "GET") {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // A stale copy must not be patched with a piece of the new file: the
    // whole file goes out instead. The library cuts the body by the request's
    // ranges after this handler, and the request is this connection's own
    // object, so dropping them here is what "ignore the Range" takes.
    if (!ifRangeHolds(req.get_header_value("If-Range"), shot->mtimeNs(), now)) {
      const_cast<Req&>(req).ranges.clear();
    }
  }
  auto bytes = shot->readAll();
  if (!bytes) return plain(res, 404, "404 page not found");
  res.set_content(std::move(*bytes), screenshotType(where->name));
}

void img(App& app, const Req& req, Res& res, std::string_view) {
  std::string url = param(req, "u");
  if (!imageURLAllowed(url)) return plain(res, 400, "bad url");
  auto picture = proxyImage(app.root(), app.DataDir(), url, dl::GetBytes);
  if (!picture) return plain(res, 502, picture.error().text());
  res.set_header("Cache-Control", "max-age=604800");
  // The bytes come from outside and are served from the page's own origin:
  // opened as a document they must not run script or be read as another type.
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  res.set_content(std::move(picture->bytes), picture->type);
}

}  // namespace

void addPictureEndpoints(httplib::Server& server, App& app) {
  using Endpoint = void (*)(App&, const Req&, Res&, std::string_view body);
  const std::pair<const char*, Endpoint> endpoints[] = {{"/api/cover", cover},
                                                        {"/api/coverupload", coverUpload},
                                                        {"/api/shot", screenshot},
                                                        {"/api/img", img}};
  for (const auto& [path, fn] : endpoints) {
    auto handler = [&app, fn](const Req& req, Res& res) {
      if (!authed(app, req)) return plain(res, 403, "forbidden");
      fn(app, req, res, req.body);
    };
    // POST bodies are read here, before the RPC catch-all could take them. A
    // cover larger than the cap is cut rather than refused; the picture check
    // then judges it.
    server.Post(path, [&app, fn](const Req& req, Res& res, const httplib::ContentReader& read) {
      std::string body;
      read([&](const char* data, size_t len) {
        body.append(data, std::min(len, kMaxCoverUpload - body.size()));
        return true;
      });
      if (!authed(app, req)) return plain(res, 403, "forbidden");
      fn(app, req, res, body);
    });
    server.Get(path, handler);
    server.Put(path, handler);
    server.Delete(path, handler);
    server.Patch(path, handler);
    server.Options(path, handler);
  }
}

}  // namespace qv
