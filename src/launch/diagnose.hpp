#pragma once
// Explains why a game process ended badly, from what it left behind: the
// crash report written during the run, the captured output and the game's
// own latest.log. Never fails; an unknown cause still gets a diagnosis that
// points at the full log.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launch/diagnosis.hpp"

namespace qv {

using WallTime = std::chrono::system_clock::time_point;

// exitCode is the process's exit status as the exit watcher reports it (an
// NTSTATUS read as unsigned 32-bit on Windows, 128 + signal on Linux).
Diagnosis Diagnose(const std::string& runDir, WallTime started,
                   const std::vector<std::string>& logLines, int64_t exitCode);

// The evidence-independent half: runs the recognisers, then the exit status
// table, then the fallback, over an already gathered evidence text.
Diagnosis diagnoseEvidence(std::string_view evidence, int64_t exitCode, const std::string& report);

// The newest file in the run folder's crash-reports modified after two
// seconds before the start (the game may stamp it just ahead of our clock);
// empty when there is none.
std::string newestCrashReport(const std::string& runDir, WallTime started);

// The trimmed line in which the first occurrence of `matched` begins, cut to
// 300 bytes plus "…"; empty when `matched` does not occur.
std::string evidenceLine(std::string_view text, std::string_view matched);

}  // namespace qv
