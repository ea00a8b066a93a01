#pragma once
// Independent implementations run under Node.js as peers of our code (the
// npm packages of tests/node). Tests that need them skip with the reason when
// Node or the installed packages are missing.

#include <chrono>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace qv::testing {

// Why the peers cannot run here, or empty when they can.
std::string nodePeersMissing();
// Full path of the node program found on PATH, or empty.
std::string nodeProgram();
// Full path of a script in tests/node.
std::string nodeScript(const std::string& name);

// Runs a script of tests/node to its end; its standard output on exit code 0.
Result<std::string> runNodeScript(const std::string& name, const std::vector<std::string>& args,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace qv::testing

#define QV_REQUIRE_NODE_PEERS()                                                         \
  do {                                                                                  \
    if (auto why = ::qv::testing::nodePeersMissing(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)
