/*
 * Finds Node.js by searching PATH and runs scripts from the source tree's tests/node folder with
 * it. The check for missing peers looks at the program first and the installed packages second,
 * and its text doubles as the skip reason. Running a script does not repeat that check, so callers
 * make it beforehand.
 */
#include "support/node_peer.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/command_output.hpp"

namespace qv::testing {

namespace {

std::string peerDir() { return std::string(QV_SOURCE_DIR) + "/tests/node"; }

}  // namespace

std::string nodeProgram() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/node";
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string nodePeersMissing() {
  if (nodeProgram().empty()) return "node is not installed (peer cross-checks need Node.js)";
  // With an error code, a folder that cannot be examined counts as missing instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_directory(peerDir() + "/node_modules", ec)) {
    return "tests/node/node_modules is missing (run npm ci in tests/node; scripts/test.sh does)";
  }
  return {};
}

std::string nodeScript(const std::string& name) { return peerDir() + "/" + name; }

Result<std::string> runNodeScript(const std::string& name, const std::vector<std::string>& args,
                                  std::chrono::milliseconds timeout) {
  // The script path goes first, because node passes whatever follows it to the script.
  std::vector<std::string> argv{nodeScript(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = QV_TRY(platform::runCommand(nodeProgram(), argv, timeout, 64u << 20));
  if (out.exitCode != 0) return fail(name + " failed: " + out.output);
  return out.output;
}

}  // namespace qv::testing
