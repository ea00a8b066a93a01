// Starting the game as a background task and following it to its end.
#include <atomic>
#include <ctime>

#include <fmt/format.h>

#include "accounts/microsoft.hpp"
#include "core/json_text.hpp"
#include "core/path.hpp"
#include "launch/diagnosis.hpp"
#include "launch/game.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/shell_open.hpp"
#include "service/caches.hpp"
#include "service/method_tables.hpp"
#include "service/play_history.hpp"
#include "service/state.hpp"
#include "service/typed_method.hpp"
#include "service/world_backup.hpp"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What the exit hook hands to the game-end watcher.
struct ExitReport {
  json record;
  std::atomic<int64_t> readyMs{0};  // written by the output reader
  std::shared_ptr<const Diagnosis> dx;
};

Status launchTask(App& app, const Context& ctx, const std::string& id, Account account,
                  const std::string& server) {
  if (signInExpired(account, std::time(nullptr))) {
    // Without a refresh token (or with one that could not be unsealed) only
    // a new sign-in helps; never start the game with an empty token.
    if (account.Refresh.empty()) return fail("登录已失效，请重新登录微软账户");
    app.emit("stage", "刷新微软登录");
    account = QV_TRY(MSRefresh(ctx, account));
    app.accounts().Put(account);
  }
  app.clearDiagnosis();
  // Before the clock starts: a backup is no part of the time to the window.
  QV_TRY_STATUS(backupWorldsBeforeLaunch(app, ctx, id));
  // The times the page sees count from here, after any sign-in refresh.
  auto start = Clock::now();

  LaunchRequest req{app.store().Get(), app.DataDir(), id, account, server};
  req.instances = app.caches().instances;
  req.modMetadata = app.caches().modMetadata;
  auto report = std::make_shared<ExitReport>();
  Hooks hooks;
  hooks.Stage = [&app](const std::string& s) { app.emit("stage", s); };
  hooks.Progress = [&app](const Progress& p) { app.progress(p); };
  hooks.Log = [&app](const std::string& line) { app.logLine(line); };
  std::time_t startedAt = std::time(nullptr);
  hooks.Ready = [&app, start, report] {
    app.flushLogs();
    report->readyMs = msSince(start);
    app.emitWait("ready", json{{"ms", report->readyMs.load()}});
    app.launched(app.store().Get().CloseOnLaunch);
  };
  hooks.notStarted = [&app](const Diagnosis& dx) {
    app.launchNotStarted(std::make_shared<const Diagnosis>(dx));
  };
  hooks.Exit = [report, id](int64_t code, const std::optional<Diagnosis>& dx,
                            std::chrono::nanoseconds played) {
    report->record =
        json{{"code", code},
             {"diagnosis", dx ? json(*dx) : json(nullptr)},
             {"played", std::chrono::duration_cast<std::chrono::seconds>(played).count()},
             {"id", id}};
    if (dx) report->dx = std::make_shared<const Diagnosis>(*dx);
  };

  std::shared_ptr<Game> game = QV_TRY(Launch(ctx, hooks, req));
  app.setGame(game);
  bool watched = app.spawn([&app, game, report, startedAt] {
    // The game's own exit watcher writes the report before raising done.
    auto done = game->Done();
    while (done.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
      if (app.stopping()) {
        game->Kill();
      }
    }
    app.gameEnded(game->Logs(), report->dx);
    // The home page's history; a failed write only loses this one entry.
    (void)app.playHistory().record(
        PlaySession{startedAt, report->record.value("played", int64_t{0}), report->readyMs.load()});
    app.flushLogs();
    app.emitWait("exit", report->record);
  });
  if (!watched) {
    game->Kill();  // the service is going away; no game outlives it unwatched
    return fail("启动已取消");
  }
  app.emitWait("started", json{{"id", id}, {"ms", msSince(start)}});
  return {};
}

// ID empty means the selected instance.
struct LaunchParams {
  std::optional<InstanceRef> ID;
  std::string Server;
  static auto fields() {
    return std::tuple{field("ID", &LaunchParams::ID), field("Server", &LaunchParams::Server)};
  }
};

Result<json> launch(App& app, const LaunchParams& p) {
  Config cfg = app.store().Get();
  std::string id;
  if (p.ID) {
    id = p.ID->ID;
  } else {
    if (cfg.Selected.empty()) return fail("还没有实例，先去实例库新建一个吧");
    // The setting may name an instance deleted since, or hold anything a
    // hand-edited file put there.
    id = QV_TRY(checkInstance(cfg, cfg.Selected)).ID;
  }
  auto [account, found] = app.accounts().Get(cfg.Account);
  if (!found) return fail("请先添加一个账户");
  if (app.runningGame()) return fail("游戏已经在运行了");
  std::string server = p.Server;
  QV_TRY_STATUS(app.background("启动 " + id, [&app, id, account, server](const Context& ctx) {
    return launchTask(app, ctx, id, account, server);
  }));
  return json(nullptr);
}

json linesOrNull(std::vector<std::string> lines) {
  if (lines.empty()) return nullptr;
  json out = json::array();
  for (auto& l : lines) out.push_back(std::move(l));
  return out;
}

Result<json> exportLog(App& app) {
  std::vector<std::string> lines = app.currentLogs();
  std::string dir = path::join(app.DataDir(), "logs");
  QV_TRY_STATUS(fs::makeDirs(dir));
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::strftime(name, sizeof name, "game-%Y%m%d-%H%M%S.log", &local);
  std::string file = path::join(dir, name);
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\r\n";
    text += lines[i];
  }
  // Two exports within one second share the file name; each writes its own
  // temporary file and the later one simply replaces the earlier.
  QV_TRY_STATUS(fs::writeFileAtomic(file, text, 0644, fs::TempName::Unique));
  (void)platform::OpenPath(dir);
  return json(file);
}

}  // namespace

RouteTable launchMethods(App& app) {
  return {
      {"launch",
       typed<LaunchParams>(
           app, [&app](const Context&, const LaunchParams& p) { return launch(app, p); })},
      {"cancel", bare(app,
                      [&app](const Context&) -> Result<json> {
                        app.cancelTask();
                        return json(nullptr);
                      })},
      {"kill", bare(app,
                    [&app](const Context&) -> Result<json> {
                      if (auto game = app.runningGame()) game->Kill();
                      return json(nullptr);
                    })},
      {"logs",
       bare(app,
            [&app](const Context&) -> Result<json> { return linesOrNull(app.currentLogs()); })},
      {"exportLog", bare(app, [&app](const Context&) { return exportLog(app); })},
  };
}

}  // namespace qv
