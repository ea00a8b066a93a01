#pragma once
// Explains why a game process ended badly, from what it left behind: the
// crash report written during the run, the captured output, the game's own
// latest.log and the JVM's hs_err file. Never fails; an unknown cause still
// gets a diagnosis that points at the full log.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launch/crash_recognisers.hpp"
#include "launch/diagnosis.hpp"

namespace qv {

using WallTime = std::chrono::system_clock::time_point;

// exitCode is the process's exit status as the exit watcher reports it (an
// NTSTATUS read as unsigned 32-bit on Windows, 128 + signal on Linux).
Diagnosis Diagnose(const std::string& runDir, WallTime started,
                   const std::vector<std::string>& logLines, int64_t exitCode);

// The same for any exit, knowing more about the run. A game that exited with
// 0 gets a diagnosis only when its output shows it failed to start (a window
// that could not be made, a Java that refused its options); otherwise none.
std::optional<Diagnosis> diagnoseExit(const std::string& runDir, WallTime started,
                                      const std::vector<std::string>& logLines, int64_t exitCode,
                                      const RunFacts& facts);

// What a run left behind, read from its run folder.
struct CrashEvidence {
  std::string text;    // the crash report, the captured output, the fresh tail of latest.log
  std::string report;  // path of the crash report read, if any
  std::string hsErr;   // the JVM's fatal-error file written during the run, if any
  std::string hsErrPath;
};
CrashEvidence gatherEvidence(const std::string& runDir, WallTime started,
                             const std::vector<std::string>& logLines);

// The evidence-independent half: the JVM's own crash, a kill by the system,
// the recognisers, then the exit status table, then the fallback.
std::optional<Diagnosis> diagnoseGathered(const CrashEvidence& evidence, int64_t exitCode,
                                          const RunFacts& facts);
// The same over an evidence text alone, for a non-zero exit.
Diagnosis diagnoseEvidence(std::string_view evidence, int64_t exitCode, const std::string& report,
                           const RunFacts& facts = {});

// The newest file in the run folder's crash-reports modified after two
// seconds before the start (the game may stamp it just ahead of our clock);
// empty when there is none.
std::string newestCrashReport(const std::string& runDir, WallTime started);

// The newest hs_err_pid*.log in the run folder (the game's working folder,
// where the JVM writes it) from this run, by the same rule; empty when none.
std::string newestHsErr(const std::string& runDir, WallTime started);

// The evidence as the rows read it: Minecraft's formatting codes taken out,
// and a prefix that another launcher or a terminal put before every line of a
// crash report or fatal-error block removed.
std::string readableEvidence(std::string_view text);

// The trimmed line in which the first occurrence of `matched` begins, cut to
// 300 bytes plus "…"; empty when `matched` does not occur.
std::string evidenceLine(std::string_view text, std::string_view matched);

}  // namespace qv
