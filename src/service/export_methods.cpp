// Writing an instance out as a Modrinth pack, as a task of the runner.
#include <nlohmann/json.hpp>

#include "content/pack_export.hpp"
#include "core/path.hpp"
#include "core/rel_path.hpp"
#include "gamedata/instances.hpp"
#include "media/covers.hpp"
#include "media/image_type.hpp"
#include "service/method_tables.hpp"
#include "service/typed_method.hpp"

namespace qv {

namespace {

struct ExportParams {
  InstanceRef Instance;
  std::vector<RelPath> Include;
  static auto fields() {
    return std::tuple{field("Instance", &ExportParams::Instance),
                      field("Include", &ExportParams::Include)};
  }
};

Result<json> exportPack(App& app, const ExportParams& p) {
  const std::string& id = p.Instance.ID;
  auto info = Info(app.root(), app.store().Get().GameDir, id);
  if (!info) return fail("找不到实例");
  content::PackExport pack;
  pack.runDir = p.Instance.RunDir;
  pack.name = info->QV && !info->QV->Name.empty() ? info->QV->Name : id;
  pack.versionId = id;
  pack.game = info->Game;
  pack.loader = info->Loader;
  if (info->QV) pack.loaderVersion = info->QV->LoaderVer;
  if (!pack.loader.empty() && pack.loaderVersion.empty())
    return fail("不知道这个实例的加载器版本，无法导出");
  pack.include = p.Include;
  if (auto cover = readCover(app.DataDir(), "inst", id, "")) {
    if (auto type = ImageType(*cover)) {
      pack.icon = std::move(*cover);
      pack.iconType = *type;
    }
  }
  pack.exportsDir = path::join(app.DataDir(), "exports");
  // The name is chosen now so the page learns the path at once; the runner
  // runs one task at a time, so no other export takes it meanwhile.
  pack.fileName = content::exportFileName(pack.exportsDir, pack.name);
  std::string target = path::join(pack.exportsDir, pack.fileName);
  QV_TRY_STATUS(
      app.background("导出整合包 " + pack.name, [&app, pack, id](const Context& ctx) -> Status {
        std::string written = QV_TRY(content::exportPack(ctx, pack));
        app.emit("exported", json{{"instance", id}, {"path", written}});
        return {};
      }));
  return json(target);
}

}  // namespace

RouteTable exportMethods(App& app) {
  return {
      {"exportPack",
       typed<ExportParams>(
           app, [&app](const Context&, const ExportParams& p) { return exportPack(app, p); })},
  };
}

}  // namespace qv
