// Game and loader versions, creating, deleting, renaming and selecting
// instances, the settings, the Java list and opening folders or pages.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/path.hpp"
#include "core/text.hpp"
#include "downloads/network.hpp"
#include "gamedata/instances.hpp"
#include "gamedata/manifest.hpp"
#include "gamedata/manifest_fetch.hpp"
#include "install/asset_index.hpp"
#include "install/complete.hpp"
#include "java/discovery.hpp"
#include "java/java.hpp"
#include "launch/diagnosis.hpp"
#include "launch/game.hpp"
#include "loaders/create_instance.hpp"
#include "loaders/fabric.hpp"
#include "media/covers.hpp"
#include "platform/fs.hpp"
#include "platform/rooted_dir.hpp"
#include "platform/shell_open.hpp"
#include "service/instance_shortcut.hpp"
#include "service/method_tables.hpp"
#include "service/state.hpp"
#include "service/typed_method.hpp"

namespace qv {

namespace {

// The download source is the settings' own from the first fetch on, as it
// is for a launch.
void useSource(App& app) { app.network().sources().set(app.store().Get().Source); }

// Returns the whole manifest as JSON; a failed fetch is passed on as the method's error.
Result<json> versions(const Context& ctx) {
  auto manifest = QV_TRY(GetManifest(ctx));
  return manifestToJSON(*manifest);
}

struct LoaderVersionsParams {
  std::string Loader, Game;
  static auto fields() {
    return std::tuple{field("Loader", &LoaderVersionsParams::Loader),
                      field("Game", &LoaderVersionsParams::Game)};
  }
};

struct CreateInstanceParams {
  std::string Game, Loader, LoaderVersion, Name;
  static auto fields() {
    return std::tuple{field("Game", &CreateInstanceParams::Game),
                      field("Loader", &CreateInstanceParams::Loader),
                      field("LoaderVersion", &CreateInstanceParams::LoaderVersion),
                      field("Name", &CreateInstanceParams::Name)};
  }
};

// deleteInstance and select.
struct InstanceIDParams {
  // Typed as InstanceRef rather than plain text, unlike the ID in OpenParams, whose meaning
  // depends on another field.
  InstanceRef ID;
  static auto fields() { return std::tuple{field("ID", &InstanceIDParams::ID)}; }
};

struct RenameParams {
  InstanceRef ID;
  std::string Name;
  static auto fields() {
    return std::tuple{field("ID", &RenameParams::ID), field("Name", &RenameParams::Name)};
  }
};

struct JavaListParams {
  // Stays false when the caller leaves it out, which selects the cached scan.
  bool Refresh = false;
  static auto fields() { return std::tuple{field("Refresh", &JavaListParams::Refresh)}; }
};

// ID is an address for "url" and an instance for "mods" and "instance", so
// it is checked once What says which.
struct OpenParams {
  std::string What, ID;
  static auto fields() {
    return std::tuple{field("What", &OpenParams::What), field("ID", &OpenParams::ID)};
  }
};

Result<json> loaderVersions(const Context& ctx, const LoaderVersionsParams& p) {
  auto list = QV_TRY(LoaderVersions(ctx, p.Loader, p.Game));
  // An empty list is answered as null, not as [], so the caller must accept both null and an
  // array.
  if (list.empty()) return json(nullptr);
  json out = json::array();
  for (const auto& v : list) out.push_back(loaderVersionToJSON(v));
  return out;
}

// Starts the installation as a background task and answers null once the task is accepted. Later
// progress and the new id reach the page as events, not through this answer.
Result<json> createInstance(App& app, const CreateInstanceParams& p) {
  std::string game = p.Game, loader = p.Loader, loaderVersion = p.LoaderVersion;
  std::string name = p.Name;
  if (game.empty()) return fail("请选择游戏版本");
  // The label names the task: the given name if there is one, else the game version. With no name
  // and game "1.20.1" it ends in "1.20.1".
  std::string label = "安装 " + (name.empty() ? game : name);
  QV_TRY_STATUS(app.background(
      label, [&app, game, loader, loaderVersion, name](const Context& ctx) -> Status {
        // One copy of the settings serves the whole task, so the game folder and thread count
        // passed to Complete stay the same if the settings change during the install.
        Config cfg = app.store().Get();
        app.network().sources().set(cfg.Source);
        app.emit("stage", "获取版本信息");
        InstallEnv env = app.env();
        // Trimmed only here, after the label was built from the name as typed.
        env.Name = text::trimSpace(name);
        std::string id = QV_TRY(CreateInstance(ctx, game, loader, loaderVersion, env));
        // Selected as soon as the instance exists, before its files are downloaded. If Complete
        // then fails, the instance remains and stays selected, but no "installed" event is sent.
        app.store().Update([&](Config& c) { c.Selected = id; });
        app.emit("stage", "下载游戏文件");
        QV_TRY_STATUS(Complete(ctx, cfg.GameDir, id, cfg.Threads, Repair::Off,
                               [&app](const Progress& pr) { app.progress(pr); }));
        // Sent last, after both creation and download have succeeded.
        app.emit("installed", id);
        return {};
      }));
  return json(nullptr);
}

// Runs all refusals first, then removes the folder, and only then clears what refers to it: cached
// info, cover, shortcut and selection. A failed removal returns before that cleanup. The answer is
// the fresh state, so the page needs no second request.
Result<json> deleteInstance(App& app, const Context& ctx, const InstanceIDParams& p) {
  const std::string& id = p.ID.ID;
  Config cfg = app.store().Get();
  // An instance that inherits from this one could not work without it. If "1.20.1-fabric" names
  // "1.20.1" as its parent, deleting "1.20.1" is refused and the message names the child.
  for (const Version& v : ListInstances(cfg.GameDir)) {
    if (v.InheritsFrom == id) return fail(fmt::format("「{}」依赖这个版本，请先删除它", v.ID));
  }
  if (app.gameRunning(id)) return fail("游戏正在运行");
  // Every task works in the game folder (a launch completes the instance's
  // files, an install writes an instance that may inherit from this one), so
  // nothing is deleted under a running one.
  if (std::string task = app.busy(); !task.empty()) {
    return fail(fmt::format("正在{}，请稍候", task));
  }
  // Removed inside the game folder: a link planted in the instance's folder
  // is removed itself, never what it points at.
  auto game = fs::RootedDir::open(cfg.GameDir);
  if (!game) return fail(Error::wrap("删除失败：", game.error()));
  if (Status removed = game->removeTree("versions/" + id); !removed) {
    return fail(Error::wrap("删除失败：", removed.error()));
  }
  ForgetInfo(app.root(), cfg.GameDir, id);
  (void)ResetCover(app.DataDir(), "inst", id, "");
  forgetShortcut(app, id);
  app.store().Update([&](Config& c) {
    // Compared inside the update, against the selection current at that moment rather than the
    // copy read at the start; another instance's selection is left alone.
    if (c.Selected == id) c.Selected.clear();
  });
  // Calls the "state" method directly with an empty object and this request's context. Without
  // such a method the deletion still succeeds and answers null.
  const Handler* state = app.route("state");
  if (!state) return json(nullptr);
  return (*state)(ctx, "{}");
}

// Changes the display name in the instance's metadata and leaves its id and folder as they are. A
// name of blanks alone is refused, since it is trimmed first.
Result<json> renameInstance(App& app, const RenameParams& p) {
  std::string name = text::trimSpace(p.Name);
  if (name.empty()) return fail("名字不能为空");
  stampMeta(app.root(), app.store().Get().GameDir, p.ID.ID,
            [&](InstanceMeta& m) { m.Name = name; });
  // Comes after the metadata is written; this call is given only the id, not the new name.
  renameShortcut(app, p.ID.ID);
  return json(nullptr);
}

Result<json> selectInstance(App& app, const InstanceIDParams& p) {
  std::string id = p.ID.ID;
  Config cfg = app.store().Update([&](Config& c) { c.Selected = id; });
  std::string gameDir = cfg.GameDir;
  // The strings are captured as copies so the task does not depend on this call's locals, and it
  // runs under the app's root context rather than the request's.
  app.spawn([&app, gameDir, id] { Prewarm(app.root(), gameDir, id); });
  return json(nullptr);
}

// Merges the body into the current settings and stores the result. A merge error returns before
// anything is stored or the download source changes.
Result<json> setConfig(App& app, std::string_view body) {
  Config next = QV_TRY(mergeConfig(app.store().Get(), body));
  Config stored = app.store().Update([&](Config& c) { c = next; });
  app.network().sources().set(stored.Source);
  // Answers with the record the store returned, not with the merged input.
  return configToJSON(stored);
}

// Scans with the app's root context, so this work is not bound to the request's own context. No
// Java found is answered as null.
Result<json> javaList(App& app, const JavaListParams& p) {
  bool refresh = p.Refresh;
  auto list = DetectJava(app.root(), app.store().Get().GameDir, app.DataDir(),
                         refresh ? JavaScan::Refresh : JavaScan::Cached);
  if (list.empty()) return json(nullptr);
  json out = json::array();
  for (const auto& j : list) out.push_back(javaToJSON(j));
  return out;
}

Result<json> openTarget(App& app, const OpenParams& p) {
  const std::string &what = p.What, &id = p.ID;
  Config cfg = app.store().Get();
  // Stays empty when the request names nothing that can be opened; one check after the branches
  // turns all those cases into the same error.
  std::string target;
  if (what == "url") {
    if (id.starts_with("https://")) target = id;
  } else if (what == "data") {
    target = app.DataDir();
  } else if (what == "mods" || what == "instance") {
    // An id from the page must name an instance folder, not a way out of
    // it; anything else leaves nothing to open.
    if (auto inst = checkInstance(cfg, id))
      target = what == "mods" ? path::join(inst->RunDir, "mods") : inst->RunDir;
  } else if (what == "report") {
    // Until a diagnosis has been recorded there is no report, and the target stays empty.
    if (auto dx = app.runState().lastDx) target = dx->Report;
  } else if (what == "gameDir") {
    target = cfg.GameDir;
  }
  if (target.empty()) return fail("没有可打开的内容");
  // Local targets are created first, so opening "mods" works for an instance that has no such
  // folder yet. The result is ignored because OpenPath reports its own failure.
  if (!target.starts_with("https://")) (void)fs::makeDirs(target);
  QV_TRY_STATUS(platform::OpenPath(target));
  return json(nullptr);
}

}  // namespace

// Maps method names to handlers: `bare` for a method without parameters, `typed` for one whose
// body is decoded into a struct first. The handlers keep a reference to `app`, which must outlive
// the table.
RouteTable instanceMethods(App& app) {
  return {
      {"versions", bare(app,
                        [&app](const Context& ctx) {
                          // Set before the fetch, because the network layer keeps its own copy of
                          // the source and the manifest request below depends on it.
                          useSource(app);
                          return versions(ctx);
                        })},
      {"loaderVersions",
       typed<LoaderVersionsParams>(app,
                                   [&app](const Context& ctx, const LoaderVersionsParams& p) {
                                     useSource(app);
                                     return loaderVersions(ctx, p);
                                   })},
      {"createInstance",
       typed<CreateInstanceParams>(app,
                                   [&app](const Context&, const CreateInstanceParams& p) {
                                     return createInstance(app, p);
                                   })},
      {"deleteInstance",
       typed<InstanceIDParams>(app,
                               [&app](const Context& ctx, const InstanceIDParams& p) {
                                 return deleteInstance(app, ctx, p);
                               })},
      {"renameInstance",
       typed<RenameParams>(
           app, [&app](const Context&, const RenameParams& p) { return renameInstance(app, p); })},
      {"select", typed<InstanceIDParams>(app,
                                         [&app](const Context&, const InstanceIDParams& p) {
                                           return selectInstance(app, p);
                                         })},
      // The settings are their own record, decoded and checked by the store.
      {"setConfig", [&app](const Context&, std::string_view body) { return setConfig(app, body); }},
      {"javaList",
       typed<JavaListParams>(
           app, [&app](const Context&, const JavaListParams& p) { return javaList(app, p); })},
      {"open", typed<OpenParams>(app, [&app](const Context&,
                                             const OpenParams& p) { return openTarget(app, p); })},
  };
}

}  // namespace qv
