/*
 * Moves per-instance settings between JSON and optionals, and lays them over the global
 * configuration. Absence is carried through each step: an unset optional writes no key, a missing
 * key leaves its optional as it was, and an unset value leaves the global one in the merge.
 * Reading goes on past a bad key, so one wrong type costs that value alone and turns the result
 * false.
 */
#include "gamedata/instance_settings.hpp"

#include "core/json_text.hpp"

namespace qv {

void instanceSettingsToJSON(const InstanceSettings& s, json& out) {
  if (s.JavaPath) out["javaPath"] = *s.JavaPath;
  if (s.MemoryMB && *s.MemoryMB != 0) out["memoryMB"] = *s.MemoryMB;
  if (s.JvmArgs) out["jvmArgs"] = *s.JvmArgs;
  if (s.env) {
    json env = json::object();
    for (const auto& [k, v] : *s.env) env[k] = v;
    out["env"] = std::move(env);
  }
  if (s.wrapper) out["wrapper"] = *s.wrapper;
  if (s.Width) out["width"] = *s.Width;
  if (s.Height) out["height"] = *s.Height;
}

namespace {

// Decodes into a local and assigns on success, so a failed read leaves `out` as the caller had it.
// A type other than string or int is read as a list of strings.
template <typename T>
bool readOptional(const json& doc, const char* key, std::optional<T>& out) {
  if (!findMember(doc, key)) return true;
  T value{};
  bool ok = false;
  if constexpr (std::is_same_v<T, std::string>) {
    ok = readString(doc, key, value);
  } else if constexpr (std::is_same_v<T, int>) {
    ok = readInt(doc, key, value);
  } else {
    ok = readStrings(doc, key, value);
  }
  if (ok) out = std::move(value);
  return ok;
}

bool readEnv(const json& doc, std::optional<std::map<std::string, std::string>>& out) {
  const json* raw = findMember(doc, "env");
  if (!raw) return true;
  if (!raw->is_object()) return false;
  std::map<std::string, std::string> env;
  for (auto it = raw->begin(); it != raw->end(); ++it) {
    if (!it.value().is_string()) return false;
    env[it.key()] = it.value().get<std::string>();
  }
  out = std::move(env);
  return true;
}

}  // namespace

bool instanceSettingsFromJSON(const json& doc, InstanceSettings& s) {
  if (!doc.is_object()) return false;
  bool ok = true;
  ok &= readOptional(doc, "javaPath", s.JavaPath);
  ok &= readOptional(doc, "memoryMB", s.MemoryMB);
  // An empty optional never equals 0, so this resets just a stored zero: "memoryMB": 0 reads back
  // as unset and the merge keeps the global amount.
  if (s.MemoryMB == 0) s.MemoryMB.reset();
  ok &= readOptional(doc, "jvmArgs", s.JvmArgs);
  ok &= readEnv(doc, s.env);
  ok &= readOptional(doc, "wrapper", s.wrapper);
  ok &= readOptional(doc, "width", s.Width);
  ok &= readOptional(doc, "height", s.Height);
  return ok;
}

EffectiveSettings effectiveSettings(const Config& global, const InstanceSettings& own) {
  EffectiveSettings out{.merged = global};
  Config& c = out.merged;
  // An own path must also switch the mode to manual. An empty one changes neither, whereas a
  // JvmArgs that is set but empty does replace the global text.
  if (own.JavaPath && !own.JavaPath->empty()) {
    c.JavaMode = "manual";
    c.JavaPath = *own.JavaPath;
  }
  if (own.MemoryMB) c.MemoryMB = *own.MemoryMB;
  if (own.JvmArgs) c.JvmArgs = *own.JvmArgs;
  if (own.Width) c.Width = *own.Width;
  if (own.Height) c.Height = *own.Height;
  if (own.env) out.env = *own.env;
  if (own.wrapper) out.wrapper = *own.wrapper;
  return out;
}

}  // namespace qv
