// Screenshots of an instance and covers made from them or reset.
#include "core/json_text.hpp"
#include "media/covers.hpp"
#include "media/screenshots.hpp"
#include "service/method_tables.hpp"
#include "service/pictures.hpp"
#include "service/typed_method.hpp"

namespace qv {

// The kind is tested before the world, so an unknown kind with an empty world reports the kind.
// For "inst" the world is dropped, which gives an instance a single cover key whatever the caller
// sends along.
Result<std::string> coverWorld(const std::string& kind, const std::string& world) {
  if (kind == "inst") return std::string();
  if (kind != "world") return fail("未知类型");
  if (world.empty()) return fail("缺少存档");
  return world;
}

namespace {

struct CoverFromShotParams {
  std::string Kind;
  InstanceRef Instance;
  std::string World;
  FileName File;
  static auto fields() {
    return std::tuple{field("Kind", &CoverFromShotParams::Kind),
                      field("Instance", &CoverFromShotParams::Instance),
                      field("World", &CoverFromShotParams::World),
                      field("File", &CoverFromShotParams::File)};
  }
};

// Covers are found by a hash of the instance and the save, so neither
// becomes a path, and a cover left by an instance deleted by hand can
// still be reset.
struct CoverResetParams {
  std::string Kind;
  std::string Instance;
  std::string World;
  static auto fields() {
    return std::tuple{field("Kind", &CoverResetParams::Kind),
                      field("Instance", &CoverResetParams::Instance),
                      field("World", &CoverResetParams::World)};
  }
};

// An instance without screenshots yields JSON null, not an empty array, so callers have to accept
// both forms.
Result<json> screenshots(const InstanceParams& p) {
  auto shots = ListScreenshots(p.Instance.RunDir);
  if (shots.empty()) return json(nullptr);
  return json(shots);
}

// The picture is read completely before SetCover runs, and each QV_TRY returns the first error, so
// nothing is stored unless the screenshot, its bytes and the cover kind are all good. A missing
// screenshot is reported ahead of a bad Kind.
Result<json> coverFromShot(App& app, const CoverFromShotParams& p) {
  fs::FileReader shot = QV_TRY(openScreenshot(p.Instance.RunDir, p.File.str()));
  std::string bytes = QV_TRY(shot.readAll());
  std::string world = QV_TRY(coverWorld(p.Kind, p.World));
  QV_TRY_STATUS(SetCover(app.DataDir(), p.Kind, p.Instance.ID, world, bytes));
  return json(nullptr);
}

// Goes through coverWorld like coverFromShot, so both address a cover by the same kind, instance
// and world.
Result<json> coverReset(App& app, const CoverResetParams& p) {
  std::string world = QV_TRY(coverWorld(p.Kind, p.World));
  QV_TRY_STATUS(ResetCover(app.DataDir(), p.Kind, p.Instance, world));
  return json(nullptr);
}

}  // namespace

// Checks raw query text for the screenshot endpoint. The instance comes first, so its error wins
// when both values are bad.
Result<ScreenshotRef> checkedScreenshot(App& app, std::string_view instance,
                                        std::string_view file) {
  InstanceRef inst = QV_TRY(checkInstance(app.store().Get(), instance));
  FileName name = QV_TRY(FileName::check(file));
  return ScreenshotRef{inst.RunDir, name.str()};
}

// The handlers keep a reference to app, so it must outlive the table. Listing needs no app of its
// own, as the run folder arrives in the parameters.
RouteTable pictureMethods(App& app) {
  return {
      {"screenshots",
       typed<InstanceParams>(
           app, [](const Context&, const InstanceParams& p) { return screenshots(p); })},
      {"coverFromShot",
       typed<CoverFromShotParams>(
           app,
           [&app](const Context&, const CoverFromShotParams& p) { return coverFromShot(app, p); })},
      {"coverReset",
       typed<CoverResetParams>(
           app, [&app](const Context&, const CoverResetParams& p) { return coverReset(app, p); })},
  };
}

}  // namespace qv
