/*
 * Maps an instance's record to JSON and back, leaving out empty and zero values on writing. A
 * cleared value therefore has no key, and reading overlays only what is present, so reading into a
 * used record keeps its old value there; an exact copy needs a fresh record.
 */
#include "gamedata/instance_meta.hpp"

#include "core/json_text.hpp"

namespace qv {

json instanceMetaToJSON(const InstanceMeta& m) {
  json out = json::object();
  auto str = [&](const char* key, const std::string& v) {
    if (!v.empty()) out[key] = v;
  };
  auto num = [&](const char* key, int64_t v) {
    if (v != 0) out[key] = v;
  };
  str("name", m.Name);
  str("game", m.Game);
  str("loader", m.Loader);
  str("loaderVersion", m.LoaderVer);
  str("icon", m.Icon);
  num("created", m.Created);
  num("lastPlayed", m.LastPlay);
  num("playTime", m.PlayTime);
  str("pack", m.Pack);
  if (m.Isolated) out["isolated"] = true;
  num("java", m.JavaMajor);
  instanceSettingsToJSON(m.settings, out);
  return out;
}

bool instanceMetaFromJSON(const json& doc, InstanceMeta& m) {
  if (!doc.is_object()) return false;
  // readInt takes these as long long, which need not be the same type as int64_t. The copies start
  // from the current values so that an absent key leaves them unchanged when they are stored back.
  long long created = m.Created, lastPlay = m.LastPlay, playTime = m.PlayTime;
  bool ok = true;
  ok &= readString(doc, "name", m.Name);
  ok &= readString(doc, "game", m.Game);
  ok &= readString(doc, "loader", m.Loader);
  ok &= readString(doc, "loaderVersion", m.LoaderVer);
  ok &= readString(doc, "icon", m.Icon);
  ok &= readInt(doc, "created", created);
  ok &= readInt(doc, "lastPlayed", lastPlay);
  ok &= readInt(doc, "playTime", playTime);
  ok &= readString(doc, "pack", m.Pack);
  ok &= readBool(doc, "isolated", m.Isolated);
  ok &= readInt(doc, "java", m.JavaMajor);
  ok &= instanceSettingsFromJSON(doc, m.settings);
  m.Created = created;
  m.LastPlay = lastPlay;
  m.PlayTime = playTime;
  return ok;
}

}  // namespace qv
