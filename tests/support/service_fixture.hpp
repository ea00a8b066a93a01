#pragma once
// What the service tests share: the service on a sandbox, its events read
// straight from a subscriber queue, method calls as the page makes them (in
// process or over loopback HTTP), and the outside hosts led to loopback.

#include <httplib.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "core/json_text.hpp"
#include "service/app.hpp"
#include "support/temp_dir.hpp"

namespace qv::testing {

// Collects the events a service publishes, straight from a subscriber queue.
class ServiceEvents {
 public:
  explicit ServiceEvents(App& app);
  // The data of the next event of this type; a test failure and null when
  // none comes within `wait`.
  json next(const std::string& type, std::chrono::seconds wait = std::chrono::seconds(60));
  // The same for a wait that may rightly end empty: null, no failure.
  json poll(const std::string& type, std::chrono::seconds wait);
  // Waits for the end of the running task and returns its event.
  json taskEnd();

 private:
  std::shared_ptr<EventQueue> queue_;
  std::deque<EventText> pending_;
};

// A method called through the service's routes, as the envelope has it: the
// result, or {"error": text}.
json callMethod(App& app, const std::string& method, const json& params = json::object());

// Leads the launcher's outside hosts (URL prefixes) elsewhere for the
// object's lifetime.
class ScopedEndpoints {
 public:
  explicit ScopedEndpoints(const json& prefixes);
  ~ScopedEndpoints();
  ScopedEndpoints(const ScopedEndpoints&) = delete;
  ScopedEndpoints& operator=(const ScopedEndpoints&) = delete;
};

// The service listening on loopback, called the way the page calls it.
class ServedApp {
 public:
  struct Answer {
    int status = 0;  // 0: no answer
    json body;       // the result, or the error's text
  };
  // Serves on an ephemeral loopback port; false when that failed.
  bool serve(App& app);
  // POST /api/<method> with the token.
  Answer call(const std::string& method, const json& params = json::object()) const;
  // GET with the token added as the query parameter "t".
  httplib::Result get(const std::string& pathAndQuery, const httplib::Headers& headers = {}) const;

  int port = 0;
  std::string token;
};

// A sandbox holding the data folder ("data") and the service on it, created
// without the start-up probing; the desktop settings folder is the sandbox's.
class ServiceTest : public SandboxedTest {
 protected:
  // Creates the service on sandbox/data (with sandbox as the base folder)
  // and starts collecting its events.
  void startService();
  // The service ends before anything a derived fixture holds (fake hosts,
  // endpoint rewrites) goes away.
  void TearDown() override {
    events.reset();
    app.reset();
  }
  json call(const std::string& method, const json& params = json::object()) {
    return callMethod(*app, method, params);
  }
  json next(const std::string& type) { return events->next(type); }
  json taskEnd() { return events->taskEnd(); }

  ScopedEnv config{"XDG_CONFIG_HOME", sandbox.file("config")};
  std::unique_ptr<App> app;
  std::unique_ptr<ServiceEvents> events;
};

}  // namespace qv::testing
