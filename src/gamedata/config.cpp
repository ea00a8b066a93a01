/*
 * Converts the settings to and from JSON, checks changes to them and holds the current record.
 * Reading is an overlay: keys in the document replace what the record already holds, so the
 * constructor of Store lays the file over its defaults, while mergeConfig builds a separate record
 * that it can refuse as a whole. A setting has to appear under the same key in configToJSON and
 * configFromJSON, or it is lost on saving or loading. The mutex guards the record in Get and
 * Update.
 */
#include "gamedata/config.hpp"

#include "core/json_text.hpp"
#include "core/path.hpp"
#include "files/routines.hpp"

namespace qv {

int normaliseThreads(int threads) {
  // So 0 and 257 become 64, while 1 and 256 stay.
  return (threads < 1 || threads > 256) ? kDefaultThreads : threads;
}

json configToJSON(const Config& c) {
  return json{
      {"gameDir", c.GameDir},
      {"source", c.Source},
      {"threads", c.Threads},
      {"javaMode", c.JavaMode},
      {"javaPath", c.JavaPath},
      {"memoryMB", c.MemoryMB},
      {"jvmArgs", c.JvmArgs},
      {"width", c.Width},
      {"height", c.Height},
      {"fullscreen", c.Fullscreen},
      {"isolation", c.Isolation},
      {"selected", c.Selected},
      {"account", c.Account},
      {"msClientId", c.MSClientID},
      {"closeOnLaunch", c.CloseOnLaunch},
      {"highPriority", c.HighPriority},
      {"dedicatedGpu", c.DedicatedGPU},
      {"zhCN", c.ZhCN},
      {"theme", c.Theme},
      {"hideMap", c.HideMap},
      {"hideWiki", c.HideWiki},
      {"gameMode", c.gameMode},
  };
}

bool configFromJSON(const json& doc, Config& c) {
  if (!doc.is_object()) return false;
  bool ok = true;
  // The &= form evaluates its right side even after a failure, so a bad "threads" does not keep
  // the later keys from being read.
  ok &= readString(doc, "gameDir", c.GameDir);
  ok &= readString(doc, "source", c.Source);
  ok &= readInt(doc, "threads", c.Threads);
  ok &= readString(doc, "javaMode", c.JavaMode);
  ok &= readString(doc, "javaPath", c.JavaPath);
  ok &= readInt(doc, "memoryMB", c.MemoryMB);
  ok &= readString(doc, "jvmArgs", c.JvmArgs);
  ok &= readInt(doc, "width", c.Width);
  ok &= readInt(doc, "height", c.Height);
  ok &= readBool(doc, "fullscreen", c.Fullscreen);
  ok &= readBool(doc, "isolation", c.Isolation);
  ok &= readString(doc, "selected", c.Selected);
  ok &= readString(doc, "account", c.Account);
  ok &= readString(doc, "msClientId", c.MSClientID);
  ok &= readBool(doc, "closeOnLaunch", c.CloseOnLaunch);
  ok &= readBool(doc, "highPriority", c.HighPriority);
  ok &= readBool(doc, "dedicatedGpu", c.DedicatedGPU);
  ok &= readBool(doc, "zhCN", c.ZhCN);
  ok &= readString(doc, "theme", c.Theme);
  ok &= readBool(doc, "hideMap", c.HideMap);
  ok &= readBool(doc, "hideWiki", c.HideWiki);
  ok &= readBool(doc, "gameMode", c.gameMode);
  return ok;
}

namespace {

// The first key of the merged settings whose value has the wrong type.
std::string wrongTypeKey(const json& merged) {
  // A default record serves as the table of types: "javaMode" must be a string because its default
  // is one, "fullscreen" a boolean, and a key that is neither must hold an integer.
  json defaults = configToJSON(Config{});
  for (const auto& [key, want] : defaults.items()) {
    auto it = merged.find(key);
    if (it == merged.end() || it->is_null()) continue;
    bool ok = want.is_string()    ? it->is_string()
              : want.is_boolean() ? it->is_boolean()
                                  : it->is_number_integer();
    if (!ok) return key;
  }
  return "";
}

}  // namespace

Result<Config> mergeConfig(const Config& current, std::string_view change) {
  json merged = configToJSON(current);
  json doc = json::parse(change, nullptr, false);
  if (doc.is_discarded()) return fail("设置不是有效的 JSON");
  if (!doc.is_object()) return fail("设置必须是 JSON 对象");
  // Unknown keys are copied too, but configFromJSON does not read them, so they do not reach the
  // result. Settings missing from the change keep their current values, since merged began with
  // all of them.
  for (const auto& [key, value] : doc.items()) merged[key] = value;
  Config next;
  if (!configFromJSON(merged, next)) {
    return fail("设置项 " + wrongTypeKey(merged) + " 的值类型不对");
  }
  next.Threads = normaliseThreads(next.Threads);
  return next;
}

Store::Store(const std::string& dataDir, const std::string& baseDir)
    : path_(path::join(dataDir, "config.json")) {
  std::string defaultGameDir = path::join(baseDir, ".minecraft");
  cfg_.GameDir = defaultGameDir;
  // The result is ignored on purpose: a key of the wrong type loses only itself, and the rest of
  // the file still counts.
  if (auto doc = readJSON(path_, kDataFileCap)) configFromJSON(*doc, cfg_);
  cfg_.Threads = normaliseThreads(cfg_.Threads);
  if (cfg_.Source.empty()) cfg_.Source = "auto";
  // The file may hold an empty string, which has just replaced the default set above.
  if (cfg_.GameDir.empty()) cfg_.GameDir = defaultGameDir;
}

Config Store::Get() const {
  std::lock_guard lock(mu_);
  return cfg_;
}

Config Store::Update(const std::function<void(Config&)>& change) {
  std::lock_guard lock(mu_);
  // The callback runs with the lock held and the mutex is not recursive, so it must not call Get
  // or Update on this store.
  change(cfg_);
  // A failed write is not reported: the change stays in memory and the next
  // successful write carries it.
  (void)writeJSON(path_, configToJSON(cfg_));
  return cfg_;
}

}  // namespace qv
