/*
 * Turns an upload into a temporary pack file and a background import. serveUpload adapts the HTTP
 * reader to a BodyReader, storeUpload copies the pieces to disk, and the resulting path is handed
 * to the task. From then on the task owns the file and removes it after importPack; if the task
 * cannot start, serveUpload removes it instead.
 */
#include "service/upload.hpp"

#include <httplib.h>

#include "core/json_text.hpp"
#include "core/path.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "service/app.hpp"

namespace qv {

namespace {

// A random decimal number for the file name; several drops never share one.
std::string uniqueNumber() {
  auto bytes = crypto::randomBytes(8);
  uint64_t n = 0;
  if (bytes) {
    // Joins eight bytes into one 64-bit number, first byte highest: 01 02 alone would give 258.
    for (unsigned char c : *bytes) n = (n << 8) | c;
  } else {
    // Without random bytes the clock's tick count serves; storeUpload draws again while the name
    // is taken.
    n = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return std::to_string(n);
}

}  // namespace

Result<std::string> storeUpload(const std::string& dir, const BodyReader& body, int64_t cap) {
  QV_TRY_STATUS(fs::makeDirs(dir));
  std::string file;
  do {
    file = path::join(dir, "import-" + uniqueNumber() + ".mrpack");
  } while (fs::exists(file));
  auto out = QV_TRY(fs::OutFile::create(file));
  int64_t stored = 0;
  Status written;
  bool complete = body([&](std::string_view piece) {
    if (stored < cap) {
      // Only what still fits is written: with cap 10, stored 8 and a piece of 5 bytes, n is 2 and
      // later pieces are dropped.
      auto n =
          static_cast<size_t>(std::min<int64_t>(cap - stored, static_cast<int64_t>(piece.size())));
      written = out.write(piece.substr(0, n));
      stored += static_cast<int64_t>(n);
    }
    // Past the cap the rest is read and dropped, so the answer still goes out.
    return static_cast<bool>(written);
  });
  // Closed before the checks, because a close can fail too and the file must not be open when it
  // is removed.
  Status closed = out.close();
  if (!written || !closed || !complete) {
    fs::remove(file);
    // A failed write also makes the reader stop early, so its own error is reported ahead of the
    // general message for an interrupted upload.
    if (!written) return fail(written.error());
    if (!closed) return fail(closed.error());
    return fail("上传中断");
  }
  return file;
}

std::string uploadDisplayName(std::string_view name) {
  if (name.ends_with(".mrpack")) name.remove_suffix(7);
  return std::string(name);
}

void serveUpload(App& app, bool authed, const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader) {
  if (!authed || req.method != "POST") {
    res.status = 403;
    res.set_content("forbidden\n", "text/plain; charset=utf-8");
    return;
  }
  Config cfg = app.store().Get();
  std::string tmpDir = path::join(cfg.GameDir, ".quillaven-tmp");
  auto file = storeUpload(
      tmpDir,
      [&reader](const std::function<bool(std::string_view)>& take) {
        return reader(
            [&](const char* data, size_t len) { return take(std::string_view(data, len)); });
      },
      kMaxUpload);
  if (!file) {
    res.status = 500;
    res.set_content(file.error().text(), "text/plain; charset=utf-8");
    return;
  }
  std::string name = uploadDisplayName(req.has_param("name") ? req.get_param_value("name") : "");
  std::string path = *file;
  int threads = cfg.Threads;
  Status started =
      app.background("导入整合包 " + name, [&app, path, name, threads](const Context& ctx) {
        Status s = importPack(app, ctx, path, name, threads);
        fs::remove(path);
        return s;
      });
  json body = json::object();
  if (!started) {
    fs::remove(path);
    res.status = 400;
    body["error"] = started.error().text();
  } else {
    res.status = 200;
    body["result"] = nullptr;
  }
  res.set_content(encodeJSON(body) + "\n", "application/json");
}

}  // namespace qv
