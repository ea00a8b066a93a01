#pragma once
// Assembling the complete Java command line of a launch. The game folder is
// readied first (game_folder.hpp); the argument list is then a pure function
// of the document, the inputs and the paths that step returned.

#include <optional>
#include <string>
#include <vector>

#include "accounts/account.hpp"
#include "core/error.hpp"
#include "core/version.hpp"
#include "gamedata/config.hpp"
#include "gamedata/version.hpp"
#include "java/java.hpp"
#include "launch/game_folder.hpp"
#include "platform/host_facts.hpp"
#include "platform/process.hpp"

namespace qv {

inline constexpr const char* kLauncherName = "Quillaven";
inline constexpr std::string_view kLauncherVersion = kVersion;

struct CommandInputs {
  std::string GameDir;
  std::string ID;              // the instance to run
  std::optional<Java> javaRT;  // none: the launch cannot start
  Account Player;
  int MemoryMB = 0;     // below 1: automatic
  std::string JvmArgs;  // the user's own, split at white space
  int Width = 0;
  int Height = 0;
  bool Fullscreen = false;
  bool Isolated = false;  // runs in versions/<id> instead of the game folder
  std::string Server;     // joined at start when not empty
};

// The inputs a launch of `id` takes from its settings (the global ones with
// the instance's own over them).
CommandInputs commandInputs(const Config& settings, std::string id, std::optional<Java> java,
                            Account player, bool isolated, std::string server);

struct Command {
  platform::ProcessSpec process;  // program, arguments, working folder
  std::string RunDir;
};

// The whole argument list, touching no file: the heap (the input's, else the
// automatic one for a machine with `machineMemoryMB`, 0 when unknown), the
// fixed and the user's JVM options, the log configuration, the document's JVM
// arguments allowed by their rules (or the legacy four), the main class, the
// game arguments with placeholders filled, size, full screen and a server,
// with repeated JVM options removed last-wins.
std::vector<std::string> commandArguments(const Version& resolved, const CommandInputs& in,
                                          const GameFolderLayout& layout,
                                          const platform::HostFacts& host, int64_t machineMemoryMB);

// Resolves the instance, readies its game folder and assembles the command.
// Errors: the document's, "版本 %s 缺少主类，文件可能损坏", "没有可用的 Java" and
// those of readying the folder.
Result<Command> BuildCommand(const Context& ctx, const CommandInputs& in);

}  // namespace qv
