// Screenshots of an instance and covers made from them or reset.
#include "core/json_text.hpp"
#include "core/params.hpp"
#include "media/covers.hpp"
#include "media/screenshots.hpp"
#include "platform/fs.hpp"
#include "service/method_tables.hpp"
#include "service/pictures.hpp"
#include "service/state.hpp"

namespace qv {

Result<std::string> coverWorld(const std::string& kind, const std::string& world) {
  if (kind == "inst") return std::string();
  if (kind != "world") return fail("未知类型");
  if (world.empty()) return fail("缺少存档");
  return world;
}

namespace {

// An invalid instance and one without screenshots get the same answer, null, so the page sees
// neither an error nor an empty array.
Result<json> screenshots(App& app, std::string_view body) {
  std::string id = Params::parse(body).str("Instance");
  if (!validInstanceID(id)) return json(nullptr);
  auto shots = ListScreenshots(runDir(app, id));
  if (shots.empty()) return json(nullptr);
  return json(shots);
}

// Turns a screenshot into a cover for the instance or for one of its worlds. SetCover comes last,
// so a bad instance, file name or kind ends the call before any cover is touched.
Result<json> coverFromShot(App& app, std::string_view body) {
  Params p = Params::parse(body);
  std::string id = p.str("Instance");
  // Has to come before runDir, which builds a path from the ID.
  if (!validInstanceID(id)) return fail("无效实例");
  std::string file = QV_TRY(ScreenshotPath(runDir(app, id), p.str("File")));
  // SetCover takes the picture's bytes, not its path, so the file is read whole.
  std::string bytes = QV_TRY(fs::readFile(file));
  // For the kind "inst" this gives an empty world, even if the request names one. An unknown kind,
  // or "world" without a name, is an error.
  std::string world = QV_TRY(coverWorld(p.str("Kind"), p.str("World")));
  QV_TRY_STATUS(SetCover(app.DataDir(), p.str("Kind"), id, world, bytes));
  return json(nullptr);
}

Result<json> coverReset(App& app, std::string_view body) {
  Params p = Params::parse(body);
  // Refuses an unknown kind or a missing world name before ResetCover is called.
  std::string world = QV_TRY(coverWorld(p.str("Kind"), p.str("World")));
  QV_TRY_STATUS(ResetCover(app.DataDir(), p.str("Kind"), p.str("Instance"), world));
  return json(nullptr);
}

}  // namespace

RouteTable pictureMethods(App& app) {
  return {
      {"screenshots", [&app](const Context&, std::string_view b) { return screenshots(app, b); }},
      {"coverFromShot", [&app](const Context&, std::string_view b) { return coverFromShot(app, b); }},
      {"coverReset", [&app](const Context&, std::string_view b) { return coverReset(app, b); }},
  };
}

}  // namespace qv
