#pragma once
// Runs a short-lived program and collects what it prints, for probes such as
// "java -version". Not for the game itself, whose output is streamed.

#include <chrono>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace qv::platform {

struct CommandOutput {
  int exitCode = -1;
  std::string output;  // standard output and standard error, interleaved
};

// Starts `program` with `args` (no shell is involved), waits for it to end and
// returns its exit code and output. A program still running after `timeout` is
// killed and reported as an error; output beyond `maxBytes` is dropped.
Result<CommandOutput> runCommand(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout, size_t maxBytes = 1 << 20);

}  // namespace qv::platform
