/*
 * Puts wrapper programs in front of Java as an argument vector. chooseWrapper settles that vector
 * from the instance's own wrapper and the game-mode switch, wrapProcess rewrites a process spec
 * around such a vector, and wrapperFailed words the message for a launch the wrapper stopped.
 */
#include "launch/wrapper.hpp"

#include <fmt/format.h>

namespace qv {

namespace {

std::string_view baseName(std::string_view program) {
  size_t slash = program.find_last_of("/\\");
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

}  // namespace

WrapperChoice chooseWrapper(const std::vector<std::string>& own, bool gameMode,
                            const ProgramFinder& find) {
  WrapperChoice out{.argv = own};
  if (!gameMode) return out;
  // Compared by base name, so a wrapper starting with "/usr/bin/gamemoderun" is not given a second
  // one.
  if (!own.empty() && baseName(own.front()) == kGameModeProgram) return out;
  if (!find(kGameModeProgram)) {
    out.gameModeMissing = true;
    return out;
  }
  out.argv.insert(out.argv.begin(), std::string(kGameModeProgram));
  return out;
}

Status wrapProcess(platform::ProcessSpec& spec, const std::vector<std::string>& wrapper,
                   const ProgramFinder& find) {
  if (wrapper.empty()) return {};
  std::optional<std::string> program = find(wrapper.front());
  if (!program) {
    return fail(fmt::format("包装命令 {} 无法运行：找不到这个程序", wrapper.front()));
  }
  std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
  // The old program and arguments must be copied before spec is overwritten below: {"mangohud",
  // "-x"} around java -jar a.jar becomes mangohud -x java -jar a.jar.
  args.push_back(spec.program);
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  spec.program = std::move(*program);
  spec.args = std::move(args);
  return {};
}

Diagnosis wrapperFailed(std::string_view wrapper) {
  return Diagnosis{
      .Title = fmt::format("包装命令 {} 无法运行", wrapper),
      .Detail = fmt::format("游戏没有启动：包装命令「{}」没有找到、不能执行，或没能运行 Java。"
                            "请先安装它，或在实例的「设置」里改正或清空包装命令。",
                            wrapper),
  };
}

}  // namespace qv
