#pragma once
// The local service: one object per process that owns the settings and
// account stores, the access token, the event subscribers and the route
// table, and serves the page, the RPC methods and the event stream on a
// loopback port.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "accounts/account.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"
#include "gamedata/config.hpp"
#include "gamedata/install_env.hpp"
#include "service/event_queue.hpp"

namespace qv {

using json = nlohmann::ordered_json;

// One RPC method: the request's context and the raw parameter bytes in, a
// JSON result (null for "nothing") or an error whose text the page shows.
using Handler = std::function<Result<json>(const Context&, std::string_view params)>;
using RouteTable = std::vector<std::pair<std::string, Handler>>;

class HttpServer;
class Game;
struct Diagnosis;

class App {
 public:
  // Makes the data folder, draws the token and opens both stores.
  static std::unique_ptr<App> New(const std::string& dataDir, const std::string& baseDir);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts serving in the background on "host:port" and returns the page URL
  // "http://host:port/#token".
  Result<std::string> Serve(const std::string& address);

  // Token check: the X-Token header, else the query parameter t.
  bool authed(std::string_view header, std::string_view query) const;

  // Never blocks; a subscriber whose queue is full misses the event. For
  // frequent news the page can do without (progress, stages).
  void emit(std::string_view type, const json& data);
  // Waits up to 2 s per subscriber for room in its queue: for the events the
  // page must see (logs, started, ready, exit, account, a task's end).
  void emitWait(std::string_view type, const json& data);
  // Game log lines, delivered in batches as "logs" events.
  void logLine(std::string line);
  void flushLogs();
  void progress(const Progress& p);
  InstallEnv env();

  // The background runner: at most one long task at a time, announced by
  // "task" events. Returns at once; fails with the busy message when another
  // task runs.
  using Task = std::function<Status(const Context&)>;
  Status background(const std::string& label, Task task);
  // Cancels the running task, if any.
  void cancelTask();
  std::string busy() const;
  // Runs work beside the HTTP server for as long as the service lives
  // (watchers); joined when the service goes away. False, and nothing runs,
  // once the service is going away.
  bool spawn(std::function<void()> work);

  // The pending Microsoft sign-in wait: at most one, and msStop ends it.
  // Both change only under msMu; the service ends the wait when it goes away.
  std::mutex msMu;
  Context::CancelFn msStop;

  // The game this service started, while it runs.
  std::shared_ptr<Game> runningGame() const;
  bool gameRunning(const std::string& id) const;
  // The busy label, the last diagnosis and whether a game runs, read together.
  struct RunState {
    std::string busy;
    std::shared_ptr<const Diagnosis> lastDx;
    bool running = false;
  };
  RunState runState() const;
  void setGame(std::shared_ptr<Game> game);
  void clearDiagnosis();
  // Records the end of the running game: its log tail and diagnosis (null
  // after a clean exit).
  void gameEnded(std::vector<std::string> tail, std::shared_ptr<const Diagnosis> dx);
  // The running game's log tail, else the last game's.
  std::vector<std::string> currentLogs() const;

  // Adds a route table after the built-in ones (tests, later subsystems).
  // Must happen before the first RPC call.
  void addRoutes(RouteTable table);
  // The merged route table, built once.
  const Handler* route(const std::string& name);

  const std::string& DataDir() const { return dataDir_; }
  const std::string& token() const { return token_; }
  Store& store() { return *store_; }
  Accounts& accounts() { return *accounts_; }

  // Set by the window host: called once a game is ready, with closeOnLaunch.
  std::function<void(bool)> OnLaunched;

  // Event-stream subscribers (used by the HTTP layer).
  std::shared_ptr<EventQueue> subscribe();
  void unsubscribe(const std::shared_ptr<EventQueue>& q);
  size_t subscriberCount() const;
  bool stopping() const { return stopping_.load(); }

 private:
  App(std::string dataDir, std::string token, std::unique_ptr<Store> store,
      std::unique_ptr<Accounts> accounts);
  EventText encodeEvent(std::string_view type, const json& data) const;
  void flushLoop();

  std::string dataDir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Accounts> accounts_;
  std::string token_;

  // Guards the running task, the game and the subscribers.
  mutable std::mutex mu_;
  std::set<std::shared_ptr<EventQueue>> subs_;
  std::string busy_;
  Context::CancelFn cancel_;
  std::shared_ptr<Game> game_;
  std::shared_ptr<const Diagnosis> lastDx_;
  std::vector<std::string> lastLog_;

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex workersMu_;
  std::vector<Worker> workers_;

  std::once_flag routesOnce_;
  std::vector<RouteTable> extraTables_;
  std::vector<std::pair<std::string, Handler>> routes_;  // sorted by name

  // Log batching.
  std::mutex logMu_;
  std::mutex logSendMu_;  // held by the one flush that is sending
  std::condition_variable logCv_;
  std::vector<std::string> logPend_;
  bool logArmed_ = false;
  std::atomic<bool> stopping_{false};
  std::thread logFlusher_;

  std::unique_ptr<HttpServer> server_;
};

// The built-in route tables; each lives beside the methods it declares.
RouteTable methodsTable(App& app);
RouteTable extraMethodsTable(App& app);
RouteTable featureMethodsTable(App& app);

}  // namespace qv
