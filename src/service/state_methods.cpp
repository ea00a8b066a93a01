// The state snapshot: everything the page draws from, in one answer.
#include <algorithm>

#include "core/json_text.hpp"
#include "core/version.hpp"
#include "downloads/network.hpp"
#include "gamedata/instances.hpp"
#include "launch/command_parts.hpp"
#include "launch/diagnosis.hpp"
#include "media/covers.hpp"
#include "platform/memory.hpp"
#include "platform/program_search.hpp"
#include "service/instance_settings.hpp"
#include "service/method_tables.hpp"
#include "service/state.hpp"
#include "service/typed_method.hpp"

namespace qv {

namespace {

// When `info` failed there is no record to consult, so isolation is decided with an empty optional
// in its place. The snapshot and runDir both come through here and so agree on the folder.
std::string runDirFor(const Config& cfg, const std::string& id, const Result<InstInfo>& info) {
  return runFolder(cfg.GameDir, id, runsIsolated(cfg, info ? info->QV : std::nullopt));
}

// The sort key sits beside the document, so ordering the list never has to read numbers back out
// of JSON.
struct InstanceView {
  json doc;
  int64_t recency = 0;
};

json instances(App& app) {
  Config cfg = app.store().Get();
  std::vector<InstanceView> views;
  for (const std::string& id : InstanceIDs(cfg.GameDir)) {
    auto info = Info(app.root(), cfg.GameDir, id);
    // An instance whose details can't be read is left out, so one broken folder doesn't fail the
    // whole snapshot.
    if (!info) continue;
    // Without a record the defaults apply, and the empty name then falls back to the id.
    InstanceMeta meta = info->QV.value_or(InstanceMeta{});
    json v = json::object();
    v["id"] = id;
    v["name"] = meta.Name.empty() ? id : meta.Name;
    v["game"] = info->Game;
    v["loader"] = info->Loader;
    v["loaderVersion"] = meta.LoaderVer;
    v["pack"] = meta.Pack;
    v["icon"] = meta.Icon;
    v["lastPlayed"] = meta.LastPlay;
    v["playTime"] = meta.PlayTime;
    v["created"] = meta.Created;
    v["java"] = info->Java;
    v["mods"] = CountContent(app.root(), runDirFor(cfg, id, info), "mod");
    v["cover"] = CoverVersion(app.DataDir(), "inst", id, "");
    v["settings"] = settingsView(cfg, meta, platform::findProgram);
    // The later of the two times counts, so a new instance ranks by its creation: last played 0
    // and created 500 gives 500, ahead of one with 300 and 400.
    views.push_back({std::move(v), std::max(meta.LastPlay, meta.Created)});
  }
  // Newest first, and stable, so equal times keep the order InstanceIDs gave.
  std::stable_sort(views.begin(), views.end(), [](const InstanceView& a, const InstanceView& b) {
    return a.recency > b.recency;
  });
  json list = json::array();
  for (auto& v : views) list.push_back(std::move(v.doc));
  return list;
}

json state(App& app) {
  Config cfg = app.store().Get();
  json accounts = json::array();
  for (const Account& a : app.accounts().All()) {
    accounts.push_back(json{{"id", a.ID}, {"name", a.Name}, {"type", a.Type}});
  }
  json list = instances(app);

  // The first snapshot picks an instance and an account, so a launch works
  // right away; later snapshots leave the choice alone.
  // Emptiness is checked again inside the update: a "select" that landed in
  // between must win over this default.
  if (cfg.Selected.empty() && !list.empty()) {
    std::string first = list[0]["id"];
    // The result replaces the copy read at the top, so the "config" written below reflects the
    // update. `first` is the most recent instance, since the list is already sorted.
    cfg = app.store().Update([&](Config& c) {
      if (c.Selected.empty()) c.Selected = first;
    });
  }
  if (cfg.Account.empty() && !accounts.empty()) {
    std::string first = accounts[0]["id"];
    cfg = app.store().Update([&](Config& c) {
      if (c.Account.empty()) c.Account = first;
    });
  }

  App::RunState run = app.runState();
  platform::MemoryStatus mem = platform::memStatus();
  json out = json::object();
  out["version"] = kVersion;
  out["config"] = configToJSON(cfg);
  // An empty list goes out as null, not as []; the instances below follow the same rule.
  out["accounts"] = accounts.empty() ? json(nullptr) : accounts;
  out["instances"] = list.empty() ? json(nullptr) : list;
  out["running"] = run.running;
  out["busy"] = run.busy;
  out["memTotal"] = mem.totalMB;
  out["memFree"] = platform::memStatus().availableMB;
  out["autoMem"] = AutoMemory(false);
  out["autoMemModded"] = AutoMemory(true);
  out["diagnosis"] = run.lastDx ? json(*run.lastDx) : json(nullptr);
  out["dataDir"] = app.DataDir();
  out["autoSource"] = app.network().sources().probed();
  // The wrapper programs worth offering that are installed here.
  json wrappers = json::array();
  for (const std::string& name : platform::knownWrappers()) {
    if (platform::findProgram(name)) wrappers.push_back(name);
  }
  out["wrappers"] = std::move(wrappers);
  return out;
}

}  // namespace

// A failed Info is passed on rather than reported, so the caller gets a path even for an instance
// that can't be read.
std::string runDir(App& app, const std::string& id) {
  Config cfg = app.store().Get();
  return runDirFor(cfg, id, Info(app.root(), cfg.GameDir, id));
}

RouteTable stateMethods(App& app) {
  return {
      {"state", bare(app, [&app](const Context&) -> Result<json> { return state(app); })},
  };
}

}  // namespace qv
