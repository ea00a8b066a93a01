#pragma once
// The launcher's own facts about an instance, kept inside the instance's
// version document under "quillaven" so that they travel with the folder and
// other launchers ignore them.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "gamedata/instance_settings.hpp"

namespace qv {

struct InstanceMeta {
  std::string Name;           // display name
  std::string Game;           // Minecraft version the instance is based on
  std::string Loader;         // "fabric", "quilt", "forge", "neoforge" or empty
  std::string LoaderVer;      // loader version
  std::string Icon;           // icon reference
  int64_t Created = 0;        // Unix seconds
  int64_t LastPlay = 0;       // Unix seconds
  int64_t PlayTime = 0;       // seconds
  std::string Pack;           // modpack it came from
  bool Isolated = false;      // runs in its own folder even with isolation off
  int JavaMajor = 0;          // Java major version the instance requires
  InstanceSettings settings;  // what it sets over the global settings

  bool operator==(const InstanceMeta&) const = default;
};

// Every key is left out when empty or zero.
nlohmann::ordered_json instanceMetaToJSON(const InstanceMeta& meta);
// Every key instanceMetaToJSON may write (it leaves out empty values); other
// keys in the record belong to other parts and are kept.
inline constexpr std::string_view kInstanceMetaKeys[] = {
    "name",       "game",     "loader", "loaderVersion", "icon",  "created",
    "lastPlayed", "playTime", "pack",   "isolated",      "java",  "javaPath",
    "memoryMB",   "jvmArgs",  "env",    "wrapper",       "width", "height"};
// Overlays the members present in `doc`; a member of the wrong type keeps its
// value. Returns false when some member had the wrong type (or `doc` is not an
// object).
bool instanceMetaFromJSON(const nlohmann::ordered_json& doc, InstanceMeta& meta);

}  // namespace qv
