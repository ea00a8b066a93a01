// Searching the catalogue, installing projects and modpacks, and an
// instance's content: listing, switching, deleting, identifying and updating.
#include "content/catalogue.hpp"
#include "content/content_folder.hpp"
#include "content/identify.hpp"
#include "content/install_project.hpp"
#include "content/modpack.hpp"
#include "content/update_backup.hpp"
#include "content/updates.hpp"
#include "core/json_text.hpp"
#include "core/path.hpp"
#include "gamedata/instances.hpp"
#include "install/complete.hpp"
#include "service/method_tables.hpp"
#include "service/pending_updates.hpp"
#include "service/state.hpp"
#include "service/typed_method.hpp"
#include "service/upload.hpp"

namespace qv {

namespace {

using content::ContentUpdate;

// Caps how long contentInfo spends identifying files, since it runs inside the request and the
// page waits for its answer.
constexpr auto kIdentifyLimit = std::chrono::seconds(12);

// The kinds contentInfo and checkUpdates accept; anything else, an empty kind included, is
// answered with an error before any work starts.
bool identifiableKind(const std::string& kind) {
  return kind == "mod" || kind == "resourcepack" || kind == "shader";
}

struct SearchParams {
  std::string Query, Kind, Game, Loader;
  long long Offset = 0;
  static auto fields() {
    return std::tuple{field("Query", &SearchParams::Query), field("Kind", &SearchParams::Kind),
                      field("Game", &SearchParams::Game), field("Loader", &SearchParams::Loader),
                      field("Offset", &SearchParams::Offset)};
  }
};

struct InstallProjectParams {
  // Optional so that a request without an instance reaches installProject, which answers with its
  // own message asking for one.
  std::optional<InstanceRef> Instance;
  std::string Project, Title;
  static auto fields() {
    return std::tuple{field("Instance", &InstallProjectParams::Instance),
                      field("Project", &InstallProjectParams::Project),
                      field("Title", &InstallProjectParams::Title)};
  }
};

struct InstallPackParams {
  std::string Project, Title;
  static auto fields() {
    return std::tuple{field("Project", &InstallPackParams::Project),
                      field("Title", &InstallPackParams::Title)};
  }
};

struct ContentParams {
  InstanceRef Instance;
  std::string Kind;
  static auto fields() {
    return std::tuple{field("Instance", &ContentParams::Instance),
                      field("Kind", &ContentParams::Kind)};
  }
};

struct ContentFileParams {
  InstanceRef Instance;
  std::string Kind;
  FileName File;
  static auto fields() {
    return std::tuple{field("Instance", &ContentFileParams::Instance),
                      field("Kind", &ContentFileParams::Kind),
                      field("File", &ContentFileParams::File)};
  }
};

struct ApplyUpdatesParams {
  InstanceRef Instance;
  std::string Kind;
  // File names to update; an empty list means every update the last check found for this instance
  // and kind.
  std::vector<std::string> Files;
  static auto fields() {
    return std::tuple{field("Instance", &ApplyUpdatesParams::Instance),
                      field("Kind", &ApplyUpdatesParams::Kind),
                      field("Files", &ApplyUpdatesParams::Files)};
  }
};

struct UndoUpdateParams {
  InstanceRef Instance;
  FileName Backup;
  static auto fields() {
    return std::tuple{field("Instance", &UndoUpdateParams::Instance),
                      field("Backup", &UndoUpdateParams::Backup)};
  }
};

// The element type picks the toJSON overload. An empty vector gives an empty array, not null.
template <typename T>
json listJSON(const std::vector<T>& items) {
  json out = json::array();
  for (const auto& i : items) out.push_back(content::toJSON(i));
  return out;
}

Result<json> search(const Context& ctx, const SearchParams& p) {
  std::string kind = p.Kind.empty() ? "mod" : p.Kind;
  auto r = QV_TRY(content::Search(ctx, p.Query, kind, p.Game, p.Offset, p.Loader));
  return content::toJSON(r);
}

// Only starts the work: a null answer means the task was accepted. A missing instance or a busy
// runner fails the call itself, while a failure during the installation arrives later in the
// runner's "task" event.
Result<json> installProject(App& app, const InstallProjectParams& p) {
  if (!p.Instance) return fail("请先选择一个实例");
  std::string id = p.Instance->ID, project = p.Project;
  std::string label = "安装 " + (p.Title.empty() ? std::string("资源") : p.Title);
  // The task outlives the request, so the id and project are captured as copies and only the App
  // by reference.
  QV_TRY_STATUS(app.background(label, [&app, id, project](const Context& ctx) -> Status {
    // Settings and run folder are read when the task runs, not when the request came in.
    Config cfg = app.store().Get();
    std::string run = runDir(app, id);
    auto r = content::InstallProject(
        ctx, cfg.GameDir, id, run, [&app](const Progress& pr) { app.progress(pr); }, project);
    // Checked before the titles are used, so a failed installation sends no "installed" event.
    // Titles A and B are announced as one string, "A、B".
    QV_TRY_STATUS(r.status);
    std::string joined;
    for (size_t i = 0; i < r.titles.size(); ++i) joined += (i ? "、" : "") + r.titles[i];
    app.emit("installed", joined);
    return {};
  }));
  return json(nullptr);
}

// Selects a freshly made instance and brings its game files in.
Status finishNewInstance(App& app, const Context& ctx, const std::string& id, int threads) {
  // The selection is saved before the download, so the new instance stays selected even if
  // Complete fails or is cancelled; only the "installed" event depends on success.
  app.store().Update([&](Config& c) { c.Selected = id; });
  app.emit("stage", "下载游戏文件");
  QV_TRY_STATUS(Complete(ctx, app.store().Get().GameDir, id, threads, Repair::Off,
                         [&app](const Progress& pr) { app.progress(pr); }));
  app.emit("installed", id);
  return {};
}

Result<json> installPack(App& app, const InstallPackParams& p) {
  std::string project = p.Project, title = p.Title;
  QV_TRY_STATUS(
      app.background("安装整合包 " + title, [&app, project, title](const Context& ctx) -> Status {
        // One InstallEnv serves the whole task: the pack is installed with it, and its thread
        // count is passed on to the game file download.
        InstallEnv env = app.env();
        auto r = content::InstallModpack(ctx, project, title, env);
        QV_TRY_STATUS(r.status);
        return finishNewInstance(app, ctx, r.id, env.cfg.Threads);
      }));
  return json(nullptr);
}

// An empty folder is answered with null rather than an empty array, unlike the lists from
// contentInfo and checkUpdates.
Result<json> listContent(const ContentParams& p) {
  auto files = content::ListContent(p.Instance.RunDir, p.Kind);
  if (files.empty()) return json(nullptr);
  return listJSON(files);
}

// Done within the call, not as a background task, so it does not need the runner to be idle and
// its error is the direct answer.
Result<json> toggleContent(const ContentFileParams& p) {
  QV_TRY_STATUS(content::ToggleContent(p.Instance.RunDir, p.Kind, p.File.str()));
  return json(nullptr);
}

Result<json> deleteContent(const ContentFileParams& p) {
  QV_TRY_STATUS(content::DeleteContent(p.Instance.RunDir, p.Kind, p.File.str()));
  return json(nullptr);
}

// An error from Identify does not fail the call: the items it returned are still listed, and any
// error at all sets "offline" to true.
Result<json> contentInfo(const Context& ctx, const ContentParams& p) {
  if (!identifiableKind(p.Kind)) return fail("未知类型");
  auto r = content::Identify(ctx.withTimeout(kIdentifyLimit), p.Instance.RunDir, p.Kind);
  return json{{"items", listJSON(r.items)}, {"offline", r.err.has_value()}};
}

Result<json> checkUpdates(App& app, const Context& ctx, const ContentParams& p) {
  if (!identifiableKind(p.Kind)) return fail("未知类型");
  const std::string& id = p.Instance.ID;
  auto info = Info(app.root(), app.store().Get().GameDir, id);
  if (!info) return fail("找不到实例");
  auto list =
      QV_TRY(content::CheckUpdates(ctx, p.Instance.RunDir, p.Kind, info->Game, info->Loader));
  // Kept for applyUpdates, which takes no versions from the page and looks the list up under the
  // same key, such as "abc|mod" for instance abc. Both places must build the key alike.
  app.pendingUpdates().put(id + "|" + p.Kind, list);
  return listJSON(list);
}

// Second half of a check-then-apply pair: it works on the list checkUpdates stored, narrowed to
// the requested files. Everything up to the background call can fail the request directly; later
// errors are reported by the task's events.
Result<json> applyUpdates(App& app, const ApplyUpdatesParams& p) {
  std::string kind = p.Kind, id = p.Instance.ID;
  if (app.gameRunning(id)) return fail("游戏正在运行，先退出游戏再更新");
  std::string key = id + "|" + kind;
  std::vector<ContentUpdate> updates = app.pendingUpdates().get(key);
  const std::vector<std::string>& files = p.Files;
  if (!files.empty()) {
    // Keeps only updates whose file was asked for. With a.jar and b.jar pending, a request for
    // b.jar and c.jar leaves b.jar; a request for c.jar alone leaves nothing and ends in the error
    // below.
    std::erase_if(updates, [&](const ContentUpdate& u) {
      return std::find(files.begin(), files.end(), u.File) == files.end();
    });
  }
  if (updates.empty()) return fail("没有可更新的内容，先检查一次更新");
  std::string label = "更新 " + std::to_string(updates.size()) + " 项";
  QV_TRY_STATUS(app.background(label, [&app, id, kind, key, updates](const Context& ctx) -> Status {
    std::string run = runDir(app, id);
    Config cfg = app.store().Get();
    // Nothing is replaced without a way back.
    app.emit("stage", "备份模组和配置");
    // Must come before ApplyUpdates, which changes the files. If the backup fails, the task ends
    // here with nothing updated.
    auto backup = content::backupBeforeUpdate(ctx, run, content::updateBackupFolders(kind));
    if (!backup) {
      // The stored list is dropped whether the task fails here or goes on to apply, so a further
      // update needs a fresh check against the files as they are then.
      app.pendingUpdates().erase(key);
      return fail(backup.error());
    }
    // The count and the error come back side by side, so some files may be updated although the
    // run failed. In that case the "updated" event still goes out with the backup name, which
    // undoUpdate needs, and the error then ends the task.
    auto [n, err] = content::ApplyUpdates(ctx, run, kind, updates, cfg.Threads,
                                          [&app](const Progress& pr) { app.progress(pr); });
    app.pendingUpdates().erase(key);
    if (n > 0)
      app.emit("updated", json{{"instance", id}, {"kind", kind}, {"n", n}, {"backup", *backup}});
    return err;
  }));
  return json(nullptr);
}

// Restores a backup made by applyUpdates, using the name its "updated" event carried. Like the
// update, it is refused while the instance's game runs.
Result<json> undoUpdate(App& app, const UndoUpdateParams& p) {
  std::string id = p.Instance.ID, run = p.Instance.RunDir, backup = p.Backup.str();
  if (app.gameRunning(id)) return fail("游戏正在运行，先退出游戏再撤销更新");
  // Checked before the task starts, so a name that is not an update backup's fails the call and
  // never reaches restoreUpdateBackup.
  if (!content::isUpdateBackupName(backup)) return fail("找不到这个更新备份");
  QV_TRY_STATUS(app.background("撤销更新", [&app, id, run, backup](const Context& ctx) -> Status {
    QV_TRY_STATUS(content::restoreUpdateBackup(ctx, run, backup));
    app.emit("restored", json{{"instance", id}, {"backup", backup}});
    return {};
  }));
  return json(nullptr);
}

}  // namespace

// Starts no background task of its own: it returns only after the pack and the game files are in,
// or with the first error. The caller supplies the context, whose cancellation it passes on, and
// the thread count.
Status importPack(App& app, const Context& ctx, const std::string& file, const std::string& name,
                  int threads) {
  InstallEnv env = app.env();
  auto r = content::InstallMrpack(ctx, file, name, env);
  QV_TRY_STATUS(r.status);
  return finishNewInstance(app, ctx, r.id, threads);
}

// The handlers hold a plain pointer to the App, so the table must not be used after the App is
// gone. Each name must be unique among all tables, or the registry fails to build. Functions that
// need no App, such as search and contentInfo, are passed directly when their parameters already
// fit.
RouteTable contentMethods(App& app) {
  App* a = &app;
  return {
      {"search", typed<SearchParams>(app, search)},
      {"installProject",
       typed<InstallProjectParams>(
           app,
           [a](const Context&, const InstallProjectParams& p) { return installProject(*a, p); })},
      {"installPack",
       typed<InstallPackParams>(
           app, [a](const Context&, const InstallPackParams& p) { return installPack(*a, p); })},
      {"content", typed<ContentParams>(
                      app, [](const Context&, const ContentParams& p) { return listContent(p); })},
      {"toggleContent",
       typed<ContentFileParams>(
           app, [](const Context&, const ContentFileParams& p) { return toggleContent(p); })},
      {"deleteContent",
       typed<ContentFileParams>(
           app, [](const Context&, const ContentFileParams& p) { return deleteContent(p); })},
      {"contentInfo", typed<ContentParams>(app, contentInfo)},
      {"checkUpdates",
       typed<ContentParams>(app, [a](const Context& ctx,
                                     const ContentParams& p) { return checkUpdates(*a, ctx, p); })},
      {"applyUpdates",
       typed<ApplyUpdatesParams>(
           app, [a](const Context&, const ApplyUpdatesParams& p) { return applyUpdates(*a, p); })},
      {"undoUpdate",
       typed<UndoUpdateParams>(
           app, [a](const Context&, const UndoUpdateParams& p) { return undoUpdate(*a, p); })},
  };
}

}  // namespace qv
