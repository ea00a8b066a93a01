#pragma once
// Running one installer processor: a Java program started from an argument
// vector (never a shell) in a working folder, its two output streams caught
// in one buffer, killed when the context is cancelled.

#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace qv {

struct ProcessorOutcome {
  int64_t exitCode = 0;
  std::string output;  // standard output and error together; only the tail is kept
};

// Fails when the program cannot start, or with the context's error when it
// was cancelled; a non-zero exit is an outcome, not an error.
Result<ProcessorOutcome> runProcessor(const Context& ctx, const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::string& workDir);

// The text a player sees of a processor's output: the last 600 bytes at most,
// trimmed of white space.
std::string outputTail(const std::string& output);

}  // namespace qv
