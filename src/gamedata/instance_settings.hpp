#pragma once
// The settings an instance may set for itself over the global ones, kept in
// its record under "quillaven". A value that is absent follows the global
// setting; the launch and the state snapshot see the merged result.

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "gamedata/config.hpp"

namespace qv {

struct InstanceSettings {
  std::optional<std::string> JavaPath;  // a Java home or its bin/java
  std::optional<int> MemoryMB;          // never 0: 0 means follow the global one
  std::optional<std::string> JvmArgs;   // split at white space like the global one
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::vector<std::string>> wrapper;  // argument vector put in front of Java
  std::optional<int> Width;
  std::optional<int> Height;

  bool operator==(const InstanceSettings&) const = default;
};

// Writes the values that are set into `out` (an object).
void instanceSettingsToJSON(const InstanceSettings& s, nlohmann::ordered_json& out);
// Reads the keys present in `doc`; a key of the wrong type (or an env value
// that is no text) leaves that value unset and returns false.
bool instanceSettingsFromJSON(const nlohmann::ordered_json& doc, InstanceSettings& s);

// What a launch of the instance runs with.
struct EffectiveSettings {
  // The global settings with the instance's Java, memory, JVM arguments and
  // window size put over them; Java selection and the command read these.
  Config merged;
  std::map<std::string, std::string> env;
  std::vector<std::string> wrapper;  // the instance's own, before the game-mode switch
};

EffectiveSettings effectiveSettings(const Config& global, const InstanceSettings& own);

}  // namespace qv
