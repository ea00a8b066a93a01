#pragma once
// The launcher's command line: what a start asks for, checked once here.

#include <string>
#include <vector>

#include "core/error.hpp"

namespace qv::entry {

struct CommandLine {
  bool headless = false;
  bool version = false;
  bool help = false;
  std::string launch;  // instance to launch at once ("" for none)
  std::string server;  // HOST or HOST:PORT joined by that launch
};

// The arguments after the program's name. An unknown option, a missing
// value or a malformed server fails with a message for the player.
Result<CommandLine> parseCommandLine(const std::vector<std::string>& args);

// What --help prints.
std::string helpText();

// The exit status for a command line that could not be parsed.
inline constexpr int kUsageStatus = 2;

}  // namespace qv::entry
