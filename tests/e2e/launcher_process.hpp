#pragma once
// The launcher binary started for a test, with its data folder, endpoint
// rewrite and a stub opener, and a small RPC client for its loopback service.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace qv::testing {

using json = nlohmann::ordered_json;

class LauncherProcess {
 public:
  // `dataDir` becomes QUILLAVEN_DATA; `endpointsFile` QUILLAVEN_ENDPOINTS.
  LauncherProcess(const std::string& dataDir, const std::string& endpointsFile);
  ~LauncherProcess();

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

  // POSTs to /api/<method>; returns the whole envelope ({"result":…} or {"error":…}).
  json call(const std::string& method, const std::string& body = "{}") const;

 private:
  std::unique_ptr<platform::Process> proc_;
  std::thread drain_;
  int port_ = 0;
  std::string token_;
};

}  // namespace qv::testing
