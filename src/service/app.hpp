#pragma once
// The local service: one object per process that owns the settings and
// account stores, the access token, the events, the background runner, the
// game slot and the method registry, and serves the page, the RPC methods
// and the event stream on a loopback port.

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
#include "service/background_runner.hpp"
#include "service/event_hub.hpp"
#include "service/event_queue.hpp"
#include "service/game_slot.hpp"
#include "service/play_history.hpp"
#include "service/tile_slots.hpp"

namespace qv {

using json = nlohmann::ordered_json;

// One RPC method: the request's context and the raw parameter bytes in, a
// JSON result (null for "nothing") or an error whose text the page shows.
using Handler = std::function<Result<json>(const Context&, std::string_view params)>;
using RouteTable = std::vector<std::pair<std::string, Handler>>;

namespace dl {
class Network;
}
struct Caches;
class PendingUpdates;
struct ImageFetchSlots;

class HttpServer;
class Game;
class MethodRegistry;
struct Diagnosis;
struct MethodSeams;

// The service object. The page's traffic, the stores and the method
// registry live here; events, the background runner and the game slot are classes of
// their own, and App hands their work on so method files keep one handle.
class App {
 public:
  // Whether New starts the start-up work (source probing, Java detection,
  // cache trims). Tests that do not look at it skip it, so they start no
  // network probe of their own.
  enum class Startup { Run, Skip };
  // Makes the data folder, draws the token, opens both stores and runs the
  // start-up steps.
  static std::unique_ptr<App> New(const std::string& dataDir, const std::string& baseDir,
                                  Startup startup = Startup::Run);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts serving in the background on "host:port" and returns the page URL
  // "http://host:port/#token".
  Result<std::string> Serve(const std::string& address);

  // Token check: the X-Token header, else the query parameter t.
  bool authed(std::string_view header, std::string_view query) const;

  // Events (see EventHub): emit may drop, emitWait waits for room.
  void emit(std::string_view type, const json& data) { events_.emit(type, data); }
  void emitWait(std::string_view type, const json& data) { events_.emitWait(type, data); }
  void logLine(std::string line) { events_.logLine(std::move(line)); }
  void flushLogs() { events_.flushLogs(); }
  void progress(const Progress& p);
  InstallEnv env();

  // The background runner (see BackgroundRunner).
  using Task = BackgroundRunner::Task;
  Status background(const std::string& label, Task task) {
    return runner_.start(label, std::move(task));
  }
  void cancelTask() { runner_.cancel(); }
  std::string busy() const { return runner_.busy(); }
  bool spawn(std::function<void()> work) { return runner_.spawn(std::move(work)); }
  // Ends when the service begins to go away; long waits derive from it.
  const Context& lifetime() const { return runner_.lifetime(); }
  bool stopping() const { return runner_.stopping(); }

  // The game slot (see GameSlot).
  std::shared_ptr<Game> runningGame() const { return games_.running(); }
  bool gameRunning(const std::string& id) const { return games_.runs(id); }
  void setGame(std::shared_ptr<Game> game) { games_.set(std::move(game)); }
  void clearDiagnosis() { games_.clearDiagnosis(); }
  void launchNotStarted(std::shared_ptr<const Diagnosis> dx) { games_.notStarted(std::move(dx)); }
  void gameEnded(std::vector<std::string> tail, std::shared_ptr<const Diagnosis> dx) {
    games_.ended(std::move(tail), std::move(dx));
  }
  std::vector<std::string> currentLogs() const { return games_.logs(); }
  // The busy label, the last diagnosis and whether a game runs.
  struct RunState {
    std::string busy;
    std::shared_ptr<const Diagnosis> lastDx;
    bool running = false;
  };
  RunState runState() const;

  // Adds a route table beside the built-in ones (tests, later subsystems).
  // Must happen before the first RPC call; a name that is taken already
  // makes the method registry fail to build.
  void addRoutes(RouteTable table);
  // Replaces the outside effects of the built-in methods (tests). Must
  // happen before the first RPC call.
  void useSeams(MethodSeams seams);
  // Builds the method registry once; an error (a name declared twice) stays
  // the answer, and Serve refuses to start with it.
  Status methodsReady();
  // The method of that name; none while the registry failed to build.
  const Handler* route(const std::string& name);
  // Every method name, in order; empty while the registry failed to build.
  std::vector<std::string> methodNames();

  // What the service has learned about the network (sources, probe, host
  // health) and what it caches, and the context every request and task
  // starts from, which hands both down.
  dl::Network& network() { return *network_; }
  Caches& caches() { return *caches_; }
  // The update checks waiting for their apply.
  PendingUpdates& pendingUpdates() { return *pendingUpdates_; }
  // The map tile renders that may run at once.
  TileSlots& tileSlots() { return tileSlots_; }
  // The record of past games in the data folder.
  PlayHistory& playHistory() { return *playHistory_; }
  const Context& root() const { return root_; }

  const std::string& DataDir() const { return dataDir_; }
  const std::string& token() const { return token_; }
  Store& store() { return *store_; }
  Accounts& accounts() { return *accounts_; }

  // Called once a game is ready, with closeOnLaunch. Set by the window host
  // before Serve; later calls are ignored, so readers need no lock.
  void setOnLaunched(std::function<void(bool)> hook);
  void launched(bool closeOnLaunch) const;

  // Event-stream subscribers (used by the HTTP layer).
  std::shared_ptr<EventQueue> subscribe() { return events_.subscribe(); }
  void unsubscribe(const std::shared_ptr<EventQueue>& q) { events_.unsubscribe(q); }
  size_t subscriberCount() const { return events_.subscriberCount(); }

  EventHub& events() { return events_; }
  BackgroundRunner& runner() { return runner_; }
  GameSlot& games() { return games_; }

 private:
  App(std::string dataDir, std::string token, std::unique_ptr<Store> store,
      std::unique_ptr<Accounts> accounts);

  std::string dataDir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Accounts> accounts_;
  std::string token_;

  // Before the runner: its workers use the network until they are joined.
  std::unique_ptr<dl::Network> network_;
  std::unique_ptr<Caches> caches_;
  std::unique_ptr<PendingUpdates> pendingUpdates_;
  std::unique_ptr<ImageFetchSlots> imageSlots_;
  TileSlots tileSlots_;
  std::unique_ptr<PlayHistory> playHistory_;
  Context root_;

  EventHub events_;
  BackgroundRunner runner_{events_, root_};
  GameSlot games_;

  std::function<void(bool)> onLaunched_;
  std::atomic<bool> serving_{false};

  std::once_flag routesOnce_;
  std::vector<RouteTable> extraTables_;
  std::unique_ptr<MethodSeams> seams_;
  std::unique_ptr<MethodRegistry> methods_;
  Status methodsBuilt_;

  std::unique_ptr<HttpServer> server_;
};

}  // namespace qv
