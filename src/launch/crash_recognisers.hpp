#pragma once
// The ordered table of known crash causes. Each row is a regular expression
// over the evidence text and a builder that turns its groups into a
// Diagnosis; the first row that matches anywhere wins, so more specific
// causes come before the general ones they would otherwise be mistaken for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/mod_metadata.hpp"
#include "launch/diagnosis.hpp"

namespace qv {

// What the launcher knows about a run beyond what the game printed. Rows use
// it to pick the repair that fits; every field may be left at its default.
struct RunFacts {
  // Our own Kill ended the game, so a SIGKILL exit is not the system's doing.
  bool killedByLauncher = false;
  // The player fixed the memory by hand instead of leaving it automatic.
  bool memoryByHand = false;
  // The player's own JVM arguments, to tell their options from the version's.
  std::string playerJvmArgs;
  // The Java major the version document asks for, and the one that ran; 0 unknown.
  int versionJava = 0;
  int javaMajor = 0;
  // The instance's loader ("fabric", "quilt", "forge", "neoforge"; empty for none)
  // and the jars of its mods folder, to name the mod a crash points at.
  std::string loader;
  // The game version the instance runs ("1.20.1"), where the loaders' rules differ by it.
  std::string gameVersion;
  std::vector<content::ModMetadata> mods;
  // Indexes into mods of the ones the evidence names, the likeliest first;
  // filled by the diagnosis before the rows run.
  std::vector<size_t> suspects;
  // The fatal-error file's text, for the native libraries it lists, and the
  // whole evidence, for rows that look beyond their own match.
  std::string_view hsErr;
  std::string_view text;
  // The wrapper program the game was started under, as typed; empty for none.
  std::string wrapper;
};

// Which rows may answer. A game that exits with 0 is only diagnosed when its
// output shows that it never got going.
enum class RowScope { All, StartupFailures };

struct Recognised {
  Diagnosis diagnosis;     // Evidence and Report still empty
  std::string_view match;  // the whole match, inside the searched text
  int row = 0;             // 1-based row of the table that matched
};

// Runs the table over the text. The expressions are compiled once.
std::optional<Recognised> recogniseCrash(std::string_view evidence, const RunFacts& facts = {},
                                         RowScope scope = RowScope::All);

// The diagnosis for a known abnormal exit status (compared on its low 32
// bits), if the status is one of them.
std::optional<Diagnosis> exitStatusDiagnosis(int64_t exitCode);

// A game ended by SIGKILL that we did not send: on a desktop that is almost
// always the kernel's out-of-memory killer.
std::optional<Diagnosis> killedBySystem(int64_t exitCode, const RunFacts& facts);

}  // namespace qv
