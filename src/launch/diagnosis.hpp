#pragma once
// The explanation of a crashed game that the player sees, with an optional
// one-click repair. The exit watcher produces it; the service shows it and
// carries out its repair action.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace qv {

// An installed mod the crash points at, as the player finds it in the mods folder.
struct SuspectMod {
  std::string Name;  // display name from the jar's metadata, else the file's
  std::string File;  // the jar's name in the mods folder
  std::string ID;    // its main mod id, when the jar has one

  bool operator==(const SuspectMod&) const = default;
};

struct Diagnosis {
  std::string Title;
  std::string Detail;
  // Repair action: "java", "memory", "mods", "verify", "dep", "disable" (the jar
  // named by FixArg) or "log"; empty for none.
  std::string Fix;
  std::string FixArg;
  std::string FixLabel;
  // The log line that gave the cause away, at most 300 bytes plus "…".
  std::string Evidence;
  // The crash report that was read, if any.
  std::string Report;
  // The mods the crash points at, the likeliest first.
  std::vector<SuspectMod> suspects;

  bool operator==(const Diagnosis&) const = default;
};

// The front-end's form: "title" and "detail" always, the rest only when set.
void to_json(nlohmann::ordered_json& out, const Diagnosis& d);

}  // namespace qv
