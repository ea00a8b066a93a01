#pragma once
// The launcher's settings (config.json in the data folder). The store loads the
// file once, hands out copies, and rewrites the whole file on every change.

#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv {

struct Config {
  std::string GameDir;
  std::string Source = "auto";
  int Threads = 64;
  std::string JavaMode = "auto";
  std::string JavaPath;
  int MemoryMB = 0;
  std::string JvmArgs;
  int Width = 0;
  int Height = 0;
  bool Fullscreen = false;
  bool Isolation = true;
  std::string Selected;
  std::string Account;
  std::string MSClientID;
  bool CloseOnLaunch = false;
  bool HighPriority = false;
  bool DedicatedGPU = false;
  bool ZhCN = false;
  std::string Theme;
  bool HideMap = false;
  bool HideWiki = false;
  // Every launch runs under gamemoderun when it is installed.
  bool gameMode = false;
};

constexpr int kDefaultThreads = 64;
// Out-of-range thread counts fall back to the default (256 itself is allowed).
int normaliseThreads(int threads);

// Every key, in record order.
nlohmann::ordered_json configToJSON(const Config& c);
// Overlays the keys present in `doc` onto `c`; a key of the wrong type keeps
// its old value. Returns false when some key had the wrong type.
bool configFromJSON(const nlohmann::ordered_json& doc, Config& c);

// The settings after a change from the page: the keys of `change` (a JSON
// object) overlaid on `current`. Any key of the wrong type refuses the whole
// change ("设置项 K 的值类型不对"); thread counts are normalised.
Result<Config> mergeConfig(const Config& current, std::string_view change);

class Store {
 public:
  // Never fails: a missing or damaged file leaves the defaults.
  Store(const std::string& dataDir, const std::string& baseDir);

  Config Get() const;
  // Runs `change` on the stored record under the lock, writes the file, and
  // returns a copy. A failed write keeps the change in memory.
  Config Update(const std::function<void(Config&)>& change);

  const std::string& path() const { return path_; }

 private:
  mutable std::mutex mu_;
  std::string path_;
  Config cfg_;
};

}  // namespace qv
