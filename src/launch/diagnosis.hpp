#pragma once
// The explanation of a crashed game that the player sees, with an optional
// one-click repair. The exit watcher produces it; the service shows it and
// carries out its repair action.

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace qv {

struct Diagnosis {
  std::string Title;
  std::string Detail;
  // Repair action: "java", "memory", "mods", "verify", "dep" or "log"; empty for none.
  std::string Fix;
  std::string FixArg;
  std::string FixLabel;
  // The log line that gave the cause away, at most 300 bytes plus "…".
  std::string Evidence;
  // The crash report that was read, if any.
  std::string Report;

  bool operator==(const Diagnosis&) const = default;
};

// The front-end's form: "title" and "detail" always, the rest only when set.
void to_json(nlohmann::ordered_json& out, const Diagnosis& d);

}  // namespace qv
