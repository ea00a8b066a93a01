/*
 * Works out the data and base folders purely from the host facts and the lookups passed in,
 * without touching the system itself. Candidates run from weakest to strongest and later ones
 * overwrite earlier ones, so the order of the blocks is the precedence.
 */
#include "platform/paths.hpp"

namespace qv::platform {

std::string joinPath(const HostFacts& facts, const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  // With '/' as separator, "/" and "x" give "/x", not "//x".
  if (a.back() == facts.pathSeparator) return a + b;
  return a + facts.pathSeparator + b;
}

DataPaths resolvePaths(const HostFacts& facts, const PathInputs& in) {
  const std::string& program = in.programDir;
  std::string baseFromEnv = in.env(facts.baseEnv);

  std::string base = baseFromEnv.empty() ? program : baseFromEnv;
  // The folder the data folder sits in when nothing portable is found.
  std::string dataParent = base;
  if (!facts.dataHomeEnv.empty()) {
    std::string dataHome = in.env(facts.dataHomeEnv);
    // A relative value is ignored, as if the variable were unset.
    if (!dataHome.empty() && dataHome.front() == facts.pathSeparator) {
      dataParent = dataHome;
    } else if (!baseFromEnv.empty() && !facts.dataHomeFallback.empty()) {
      std::string fallback = facts.dataHomeFallback;
      for (char& c : fallback) {
        if (c == '/') c = facts.pathSeparator;
      }
      dataParent = joinPath(facts, base, fallback);
    }
  }

  // A game folder beside the program makes the launcher portable.
  if (in.isDir(joinPath(facts, program, ".minecraft"))) {
    base = program;
    dataParent = program;
  }
  std::string data = joinPath(facts, dataParent, "Quillaven");
  std::string beside = joinPath(facts, program, "Quillaven");
  // Only the data folder moves here; the base keeps its earlier value.
  if (in.isDir(beside)) data = beside;

  std::string forced = in.env("QUILLAVEN_DATA");
  if (!forced.empty()) {
    data = forced;
    base = forced;
  }
  return {data, base};
}

}  // namespace qv::platform
