// Searching the catalogue, installing projects and modpacks, and an
// instance's content: listing, switching, deleting, identifying and updating.
#include <map>
#include <mutex>

#include "content/catalogue.hpp"
#include "content/content_folder.hpp"
#include "content/identify.hpp"
#include "content/install_project.hpp"
#include "content/modpack.hpp"
#include "content/updates.hpp"
#include "core/json_text.hpp"
#include "core/params.hpp"
#include "core/path.hpp"
#include "gamedata/instances.hpp"
#include "install/complete.hpp"
#include "service/method_tables.hpp"
#include "service/state.hpp"
#include "service/upload.hpp"

namespace qv {

namespace {

using content::ContentUpdate;

// Applied on top of the request's own context in contentInfo, so identification ends at whichever
// comes first, this limit or the request's end.
constexpr auto kIdentifyLimit = std::chrono::seconds(12);

// The last successful update check per instance and kind, handed to the
// apply that follows it.
class PendingUpdates {
 public:
  // Replaces the earlier list for the key, even with an empty one, so the newest successful check
  // is what an apply sees.
  void put(const std::string& key, std::vector<ContentUpdate> list) {
    std::lock_guard lock(mu_);
    table_[key] = std::move(list);
  }
  // Returns a copy, so the caller can filter it without the lock and without changing the stored
  // list. An unknown key gives an empty list, the same as a check that found nothing.
  std::vector<ContentUpdate> get(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = table_.find(key);
    return it == table_.end() ? std::vector<ContentUpdate>{} : it->second;
  }
  void erase(const std::string& key) {
    std::lock_guard lock(mu_);
    table_.erase(key);
  }

 private:
  mutable std::mutex mu_;
  // Keyed by instance id and kind joined with a bar, such as "survival|mod"; checkUpdates and
  // applyUpdates must build the key alike.
  std::map<std::string, std::vector<ContentUpdate>> table_;
};

// Created on first use and never destroyed, so a task thread can still reach it while the
// process's static objects are torn down.
PendingUpdates& pendingUpdates() {
  static auto* table = new PendingUpdates();
  return *table;
}

bool identifiableKind(const std::string& kind) {
  return kind == "mod" || kind == "resourcepack" || kind == "shader";
}

// The instance's run folder; an id that is not a single folder name under
// versions never becomes a path.
Result<std::string> instanceRunDir(App& app, const std::string& id) {
  if (!validInstanceID(id)) return fail("找不到实例");
  return runDir(app, id);
}

// Works for element types that have a content::toJSON overload. An empty vector gives an empty
// array, not null.
template <typename T>
json listJSON(const std::vector<T>& items) {
  json out = json::array();
  for (const auto& i : items) out.push_back(content::toJSON(i));
  return out;
}

Result<json> search(const Context& ctx, const Params& p) {
  std::string kind = p.str("Kind");
  if (kind.empty()) kind = "mod";
  auto r = QV_TRY(content::Search(ctx, p.str("Query"), kind, p.str("Game"), p.integer("Offset"),
                                  p.str("Loader")));
  return content::toJSON(r);
}

Result<json> installProject(App& app, const Params& p) {
  std::string id = p.str("Instance"), project = p.str("Project"), title = p.str("Title");
  if (id.empty()) return fail("请先选择一个实例");
  // Checked before the task starts, so a bad id fails this call instead of surfacing later in a
  // "task" event.
  if (!validInstanceID(id)) return fail("找不到实例");
  std::string label = "安装 " + (title.empty() ? std::string("资源") : title);
  // Returns once the task is started; an error here means it could not start, for instance because
  // another one is running. The install's own outcome arrives through events. The strings are
  // captured by value because this call's locals are gone by the time the task uses them.
  QV_TRY_STATUS(app.background(label, [&app, id, project](const Context& ctx) -> Status {
    Config cfg = app.store().Get();
    std::string run = runDir(app, id);
    auto r = content::InstallProject(
        ctx, cfg.GameDir, id, run, [&app](const Progress& pr) { app.progress(pr); }, project);
    QV_TRY_STATUS(r.status);
    std::string joined;
    // The separator goes before every title but the first: titles A and B become "A、B".
    for (size_t i = 0; i < r.titles.size(); ++i) joined += (i ? "、" : "") + r.titles[i];
    app.emit("installed", joined);
    return {};
  }));
  return json(nullptr);
}

// Selects a freshly made instance and brings its game files in.
Status finishNewInstance(App& app, const Context& ctx, const std::string& id, int threads) {
  // The instance is selected before its game files are fetched, so a failed or cancelled download
  // leaves it selected. The "installed" event is sent only after Complete succeeds.
  app.store().Update([&](Config& c) { c.Selected = id; });
  app.emit("stage", "下载游戏文件");
  QV_TRY_STATUS(Complete(ctx, app.store().Get().GameDir, id, threads, Repair::Off,
                         [&app](const Progress& pr) { app.progress(pr); }));
  app.emit("installed", id);
  return {};
}

Result<json> installPack(App& app, const Params& p) {
  std::string project = p.str("Project"), title = p.str("Title");
  QV_TRY_STATUS(
      app.background("安装整合包 " + title, [&app, project, title](const Context& ctx) -> Status {
        // Built inside the task, so it holds the settings as they are when the task runs; the
        // thread count below comes from this same snapshot.
        InstallEnv env = app.env();
        auto r = content::InstallModpack(ctx, project, title, env);
        QV_TRY_STATUS(r.status);
        return finishNewInstance(app, ctx, r.id, env.Cfg.Threads);
      }));
  return json(nullptr);
}

Result<json> listContent(App& app, const Params& p) {
  std::string run = QV_TRY(instanceRunDir(app, p.str("Instance")));
  auto files = content::ListContent(run, p.str("Kind"));
  // An empty folder is answered with null here, whereas checkUpdates answers an empty result with
  // an empty array.
  if (files.empty()) return json(nullptr);
  return listJSON(files);
}

Result<json> toggleContent(App& app, const Params& p) {
  std::string run = QV_TRY(instanceRunDir(app, p.str("Instance")));
  QV_TRY_STATUS(content::ToggleContent(run, p.str("Kind"), p.str("File")));
  return json(nullptr);
}

Result<json> deleteContent(App& app, const Params& p) {
  std::string run = QV_TRY(instanceRunDir(app, p.str("Instance")));
  QV_TRY_STATUS(content::DeleteContent(run, p.str("Kind"), p.str("File")));
  return json(nullptr);
}

Result<json> contentInfo(App& app, const Context& ctx, const Params& p) {
  std::string kind = p.str("Kind");
  if (!identifiableKind(kind)) return fail("未知类型");
  std::string run = QV_TRY(instanceRunDir(app, p.str("Instance")));
  // An error does not fail the call: the items in the result are still returned, and "offline"
  // tells the page that the identification ended with an error.
  auto r = content::Identify(ctx.withTimeout(kIdentifyLimit), run, kind);
  return json{{"items", listJSON(r.items)}, {"offline", r.err.has_value()}};
}

Result<json> checkUpdates(App& app, const Context& ctx, const Params& p) {
  std::string kind = p.str("Kind"), id = p.str("Instance");
  if (!identifiableKind(kind)) return fail("未知类型");
  if (!validInstanceID(id)) return fail("找不到实例");
  Config cfg = app.store().Get();
  auto info = Info(cfg.GameDir, id);
  if (!info) return fail("找不到实例");
  auto list = QV_TRY(content::CheckUpdates(ctx, runDir(app, id), kind, info->Game, info->Loader));
  // Reached only when the check succeeded, so a failed check leaves the previous list in place for
  // applyUpdates.
  pendingUpdates().put(id + "|" + kind, list);
  return listJSON(list);
}

// Applies what the last checkUpdates stored for this instance and kind; the page can narrow that
// list by file name but not add to it. Without a prior check there is nothing to apply and the
// call fails.
Result<json> applyUpdates(App& app, const Params& p) {
  std::string kind = p.str("Kind"), id = p.str("Instance");
  if (app.gameRunning(id)) return fail("游戏正在运行，先退出游戏再更新");
  std::string key = id + "|" + kind;
  std::vector<ContentUpdate> updates = pendingUpdates().get(key);
  std::vector<std::string> files = p.strings("Files");
  // An empty Files means all stored updates. If the check found a.jar and b.jar and Files holds
  // only b.jar, one update remains and the label counts 1. Names the check did not list are
  // ignored.
  if (!files.empty()) {
    std::erase_if(updates, [&](const ContentUpdate& u) {
      return std::find(files.begin(), files.end(), u.File) == files.end();
    });
  }
  if (updates.empty()) return fail("没有可更新的内容，先检查一次更新");
  if (!validInstanceID(id)) return fail("找不到实例");
  std::string label = "更新 " + std::to_string(updates.size()) + " 项";
  QV_TRY_STATUS(app.background(label, [&app, id, kind, key, updates](const Context& ctx) -> Status {
    std::string run = runDir(app, id);
    Config cfg = app.store().Get();
    auto [n, err] = content::ApplyUpdates(ctx, run, kind, updates, cfg.Threads,
                                          [&app](const Progress& pr) { app.progress(pr); });
    // Dropped whether or not the update succeeded, including entries the page did not choose, so
    // another apply needs a new check first.
    pendingUpdates().erase(key);
    // Sent before the status is returned, so the page hears of the n finished updates even when
    // err then ends the task as failed.
    if (n > 0) app.emit("updated", json{{"instance", id}, {"kind", kind}, {"n", n}});
    return err;
  }));
  return json(nullptr);
}

}  // namespace

// Starts no background task itself: it works on the caller's thread and context and returns when
// the game files are in. The thread count is the caller's, not the one in env.
Status importPack(App& app, const Context& ctx, const std::string& file, const std::string& name,
                  int threads) {
  InstallEnv env = app.env();
  auto r = content::InstallMrpack(ctx, file, name, env);
  QV_TRY_STATUS(r.status);
  return finishNewInstance(app, ctx, r.id, threads);
}

RouteTable contentMethods(App& app) {
  // Identifications persist in the data folder's cache folder.
  content::setCacheDir(path::join(app.DataDir(), "cache"));
  App* a = &app;
  // Turns a function taking parsed Params into a Handler, so parsing the raw body happens in one
  // place.
  auto with = [](auto fn) {
    return [fn](const Context& ctx, std::string_view body) -> Result<json> {
      return fn(ctx, Params::parse(body));
    };
  };
  // Handlers that ignore the context either finish within the call or start a task with a context
  // of its own, so the request's end does not cancel an install. The search, identification and
  // update check do run on the request's context.
  return {
      {"search", with([](const Context& ctx, const Params& p) { return search(ctx, p); })},
      {"installProject",
       with([a](const Context&, const Params& p) { return installProject(*a, p); })},
      {"installPack", with([a](const Context&, const Params& p) { return installPack(*a, p); })},
      {"content", with([a](const Context&, const Params& p) { return listContent(*a, p); })},
      {"toggleContent",
       with([a](const Context&, const Params& p) { return toggleContent(*a, p); })},
      {"deleteContent",
       with([a](const Context&, const Params& p) { return deleteContent(*a, p); })},
      {"contentInfo",
       with([a](const Context& ctx, const Params& p) { return contentInfo(*a, ctx, p); })},
      {"checkUpdates",
       with([a](const Context& ctx, const Params& p) { return checkUpdates(*a, ctx, p); })},
      {"applyUpdates", with([a](const Context&, const Params& p) { return applyUpdates(*a, p); })},
  };
}

}  // namespace qv
