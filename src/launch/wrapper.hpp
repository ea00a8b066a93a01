#pragma once
// Wrapper commands: programs such as gamemoderun or mangohud that start the
// game themselves. A wrapper is an argument vector put in front of Java and
// started directly, never text handed to a shell.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "launch/diagnosis.hpp"
#include "platform/process.hpp"

namespace qv {

// Finds a program by name (platform::findProgram in the launcher; tests inject their own).
using ProgramFinder = std::function<std::optional<std::string>(std::string_view)>;

inline constexpr std::string_view kGameModeProgram = "gamemoderun";

struct WrapperChoice {
  std::vector<std::string> argv;  // empty: Java is started directly
  // The game-mode switch is on but gamemoderun is not installed.
  bool gameModeMissing = false;
};

// The instance's wrapper, preceded by gamemoderun when the game-mode switch
// is on and the program is installed (and the wrapper does not start with it
// already).
WrapperChoice chooseWrapper(const std::vector<std::string>& own, bool gameMode,
                            const ProgramFinder& find);

// Puts the wrapper in front of the prepared Java process: the found wrapper
// program becomes the program, its own arguments come first, then Java and
// its arguments. "包装命令 %s 无法运行：找不到这个程序" when it is not found.
Status wrapProcess(platform::ProcessSpec& spec, const std::vector<std::string>& wrapper,
                   const ProgramFinder& find);

// The diagnosis of a wrapper that is missing or could not run the game.
Diagnosis wrapperFailed(std::string_view wrapper);

// Exit statuses with which a wrapper (or the shell it is written in) says that
// it could not run the program it was given: not executable, not found.
inline bool wrapperCouldNotRun(int64_t exitCode) { return exitCode == 126 || exitCode == 127; }

}  // namespace qv
