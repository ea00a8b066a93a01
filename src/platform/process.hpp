#pragma once
// A child process started directly from an argument vector (never through a
// shell), with its standard output and standard error on pipes, for programs
// that run long and whose output is streamed, such as the game.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qv::platform {

struct ProcessSpec {
  std::string program;  // full path of the executable; no search is made
  std::vector<std::string> args;
  std::string workDir;  // empty: the launcher's own
  // Set on top of the launcher's environment, replacing variables of the same name.
  std::vector<std::pair<std::string, std::string>> extraEnv;
  // Runs the process above normal priority where the system allows it.
  bool highPriority = false;
  // No console window of its own (the program still gets its pipes).
  bool hideWindow = true;
};

enum class Stream { Out, Err };

class Process {
 public:
  // Starts the program. Standard input is empty; no other descriptor or
  // handle of the launcher is passed on.
  static Result<std::unique_ptr<Process>> start(const ProcessSpec& spec);

  virtual ~Process() = default;

  // Whether the raised priority asked for took effect (false when it was not asked for).
  virtual bool priorityRaised() const = 0;

  // Reads what the process wrote on a stream; 0 at the end of the stream.
  // Each stream may be read by its own thread.
  virtual Result<size_t> read(Stream s, char* buf, size_t len) = 0;

  // Ends every read, blocked or later, as the end of its stream. For output
  // that never ends because a child of the process keeps the pipes open.
  virtual void stopReading() = 0;

  // Terminates the process at once (no graceful close); harmless once it ended.
  virtual void kill() = 0;

  // Waits for the process to end and returns its exit code: the exit status
  // of a normal end (read as unsigned 32-bit where statuses are that wide),
  // 128 + the signal number for one ended by a signal.
  virtual Result<int64_t> wait() = 0;
};

}  // namespace qv::platform
