#pragma once
// Running one game: checking its files and choosing Java side by side,
// starting the process, following its output, and recording play time and
// a diagnosis when it ends.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account.hpp"
#include "content/mod_metadata_cache.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"
#include "gamedata/config.hpp"
#include "gamedata/instances.hpp"
#include "launch/diagnosis.hpp"
#include "platform/process.hpp"

namespace qv {

struct LaunchRequest {
  ::qv::Config Config;  // a copy of the settings
  std::string DataDir;
  std::string ID;  // the instance
  ::qv::Account Account;
  std::string Server;  // joined at start when not empty
  // What the exit watcher stamps the play time under and reads the mods
  // through. It may outlive the caller, so it shares them; left empty, the
  // launch keeps its own.
  std::shared_ptr<InstanceSummaries> instances;
  std::shared_ptr<content::ModMetadataCache> modMetadata;
};

// Each hook may be left empty. They are called from the launch's own
// threads (the output readers call Log and Ready, the exit watcher Exit),
// never under the game's lock.
struct Hooks {
  StageReporter Stage;
  Reporter Progress;
  std::function<void(const std::string& line)> Log;
  std::function<void()> Ready;  // once, when the game's window is up
  std::function<void(int64_t exitCode, const std::optional<Diagnosis>& diagnosis,
                     std::chrono::nanoseconds played)>
      Exit;
  // The game could not be started for a reason a diagnosis explains (a
  // wrapper command that is missing or does not start); the launch then
  // fails with the matching error.
  std::function<void(const Diagnosis&)> notStarted;
};

// The output a game keeps: the newest lines, at most this many and this many
// bytes in all (lines are cut at kMaxLogLine as they are read).
inline constexpr size_t kLogTailLines = 3000;
inline constexpr size_t kLogTailBytes = 4 << 20;

class Game {
 public:
  Game(std::string id, std::string runDir) : ID(std::move(id)), RunDir(std::move(runDir)) {}
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;
  ~Game();

  const std::string ID;
  const std::string RunDir;
  std::chrono::system_clock::time_point Started;

  // A copy of the newest output lines, oldest first.
  std::vector<std::string> Logs() const;
  // Ends the process at once; the exit is then reported as usual.
  void Kill();
  // Ready once the process has ended and its exit has been handled.
  std::shared_future<void> Done() const { return done_; }

 private:
  friend class GameRunner;
  void addLine(std::string line);

  mutable std::mutex mu_;
  std::deque<std::string> tail_;
  size_t tailBytes_ = 0;
  std::unique_ptr<platform::Process> process_;
  bool killed_ = false;  // our own Kill ended it, so its SIGKILL is no sign of trouble
  std::promise<void> donePromise_;
  std::shared_future<void> done_ = donePromise_.get_future().share();
};

// Returns as soon as the process runs. Errors before that: "找不到实例 %s",
// the file completion or Java errors, the command's errors and
// "无法启动 Java：…".
Result<std::shared_ptr<Game>> Launch(const Context& ctx, const Hooks& hooks,
                                     const LaunchRequest& request);

}  // namespace qv
