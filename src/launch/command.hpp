#pragma once
// Assembling the complete Java command line of a launch, with the natives and
// legacy assets laid out on the way.

#include <optional>
#include <string>
#include <vector>

#include "accounts/account.hpp"
#include "core/error.hpp"
#include "core/version.hpp"
#include "gamedata/instances.hpp"  // runFolder
#include "java/java.hpp"
#include "platform/process.hpp"

namespace qv {

inline constexpr const char* kLauncherName = "Quillaven";
inline constexpr std::string_view kLauncherVersion = kVersion;

struct CommandInputs {
  std::string GameDir;
  std::string ID;              // the instance to run
  std::optional<Java> JavaRT;  // none: the launch cannot start
  Account Player;
  int MemoryMB = 0;     // below 1: automatic
  std::string JvmArgs;  // the user's own, split at white space
  int Width = 0;
  int Height = 0;
  bool Fullscreen = false;
  bool Isolated = false;  // runs in versions/<id> instead of the game folder
  std::string Server;     // joined at start when not empty
};

struct Command {
  platform::ProcessSpec Process;  // program, arguments, working folder
  std::string RunDir;
};

Result<Command> BuildCommand(const CommandInputs& in);

}  // namespace qv
