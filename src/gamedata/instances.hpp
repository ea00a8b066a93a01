#pragma once
// Instances: the version documents under versions/ that the user plays, the
// launcher's record inside them, and the cached summaries the instance list
// shows on every refresh. The caches and the writers' locks belong to an
// owner (the service) that hands them down with its contexts.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "gamedata/config.hpp"
#include "gamedata/instance_meta.hpp"
#include "gamedata/version.hpp"

namespace qv {

// An instance id names one folder under versions: not empty, no separator,
// not "." or "..". Every method that takes an id checks it with this.
inline bool validInstanceID(const std::string& id) { return validVersionID(id); }

// The folder in which an instance's game runs and keeps its mods, saves and
// options: its own version folder when it is isolated, else the game folder.
std::string runFolder(const std::string& gameDir, const std::string& id, bool isolated);
// Isolated by the setting, or by the instance's own record.
bool runsIsolated(const Config& cfg, const std::optional<InstanceMeta>& own);

struct InstInfo {
  std::string ID;
  std::string Game;    // GameVersion
  std::string Loader;  // DetectLoader of the resolved document; empty when unresolvable
  int Java = 0;        // required major (8 when the document names none); 0 when unresolvable
  std::optional<InstanceMeta> QV;
  bool Isolated = false;
};

// The summaries of instances, each kept while no document of its chain
// changed size or modification time, and one lock per instance document under
// which it is rewritten: a settings save and the play-time stamp at a game's
// exit both read, change and write the same file, and neither may lose the
// other's change. The exit watcher shares it, as it may outlive the service.
class InstanceSummaries {
 public:
  // Held while a document is read, changed and written back.
  std::unique_lock<std::mutex> lockWriter(const std::string& gameDir, const std::string& id);

 private:
  friend Result<InstInfo> Info(const Context& ctx, const std::string& gameDir,
                               const std::string& id);
  friend void ForgetInfo(const Context& ctx, const std::string& gameDir, const std::string& id);
  struct Entry {
    std::vector<std::string> chain;
    std::string signature;
    InstInfo info;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, std::unique_ptr<std::mutex>> writers_;
};

// Content counts by folder and kind, each kept while the folder's
// modification time stays the same.
class ContentCounts {
 private:
  friend int CountContent(const Context& ctx, const std::string& runDir, const std::string& kind);
  struct Entry {
    int64_t mtimeNs = 0;
    int count = 0;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// The functions below use the InstanceSummaries and ContentCounts handed
// down with the context; without them nothing is cached and writers of the
// same document are not kept apart.

// Applies `change` to the instance's record and writes the document back,
// keeping every other key (also unknown ones). Keys come out sorted; the file
// is replaced atomically. A document that cannot be read is left alone; no
// error is reported.
void stampMeta(const Context& ctx, const std::string& gameDir, const std::string& id,
               const std::function<void(InstanceMeta&)>& change);

// The instance's "quillaven" record as it is stored, unknown keys included
// (an empty object when there is none), and its counterpart that edits it
// as JSON; for per-instance choices that are no part of InstanceMeta.
Result<nlohmann::ordered_json> readRecord(const std::string& gameDir, const std::string& id);
Status stampRecord(const Context& ctx, const std::string& gameDir, const std::string& id,
                   const std::function<void(nlohmann::ordered_json& record)>& change);

// The summary of an instance, from the cache while no document of its chain
// changed size or modification time. Fails only with the instance's own load
// error.
Result<InstInfo> Info(const Context& ctx, const std::string& gameDir, const std::string& id);
void ForgetInfo(const Context& ctx, const std::string& gameDir, const std::string& id);

// Folders under versions that hold their document, in file-name order.
std::vector<std::string> InstanceIDs(const std::string& gameDir);
// The documents directly under versions that load, in file-name order.
std::vector<Version> ListInstances(const std::string& gameDir);

// Items in the run folder's content folder of a kind ("mod", "resourcepack",
// "shader", "datapack"; anything else means "mod"). Mods count only ".jar"
// names, so disabled ones are left out. Cached by the folder's mtime.
int CountContent(const Context& ctx, const std::string& runDir, const std::string& kind);

}  // namespace qv
