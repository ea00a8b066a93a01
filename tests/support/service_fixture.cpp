/*
 * Drives the service for tests in two ways: in process, through its route table and a subscriber
 * queue, or over loopback HTTP with the port and token taken from the served address. Events are
 * drained in batches and consumed in order, so looking for one type uses up the others before it.
 */
#include "support/service_fixture.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "platform/url_rewrite.hpp"

namespace qv::testing {

ServiceEvents::ServiceEvents(App& app) : queue_(app.subscribe()) {}

json ServiceEvents::poll(const std::string& type, std::chrono::seconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    while (!pending_.empty()) {
      json ev = parseJSON(*pending_.front());
      pending_.pop_front();
      // Later events of the batch stay in pending_ for the next call; skipped ones are gone. Event
      // data that is itself null looks the same as a timeout.
      if (ev["type"] == type) return ev["data"];
    }
    // The batch is used up here, so replacing it loses nothing.
    pending_ = queue_->takeAll(std::chrono::milliseconds(100));
  }
  return nullptr;
}

json ServiceEvents::next(const std::string& type, std::chrono::seconds wait) {
  json data = poll(type, wait);
  if (data.is_null()) ADD_FAILURE() << "no " << type << " event";
  return data;
}

json ServiceEvents::taskEnd() {
  for (;;) {
    json t = next("task");
    // Null ends the loop too, so a timeout is not retried. Each "start" event passed over begins a
    // fresh wait.
    if (t.is_null() || t["state"] != "start") return t;
  }
}

json callMethod(App& app, const std::string& method, const json& params) {
  const auto* handler = app.route(method);
  if (!handler) return json{{"error", "no method " + method}};
  auto r = (*handler)(Context::background(), params.dump());
  return r ? *r : json{{"error", r.error().text()}};
}

ScopedEndpoints::ScopedEndpoints(const json& prefixes) {
  auto rewrite = http::UrlRewrite::parse(prefixes.dump());
  EXPECT_TRUE(rewrite.has_value()) << prefixes.dump();
  if (rewrite) http::setEndpointRewrite(*rewrite);
}

// Installs an empty rewrite, not the one in force before, so the lifetimes of two such objects
// should not overlap.
ScopedEndpoints::~ScopedEndpoints() { http::setEndpointRewrite({}); }

bool ServedApp::serve(App& app) {
  auto url = app.Serve("127.0.0.1:0");
  if (!url) return false;
  std::smatch m;
  if (!std::regex_match(*url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/#([0-9a-f]{32}))"))) {
    return false;
  }
  port = std::stoi(m[1]);
  token = m[2];
  return true;
}

ServedApp::Answer ServedApp::call(const std::string& method, const json& params) const {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(60, 0);
  auto res =
      cli.Post(("/api/" + method).c_str(), {{"X-Token", token}}, params.dump(), "application/json");
  if (!res) return {};
  json doc = parseJSON(res->body);
  return {res->status, doc.contains("error") ? doc["error"] : doc["result"]};
}

httplib::Result ServedApp::get(const std::string& pathAndQuery,
                               const httplib::Headers& headers) const {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(60, 0);
  // "/a" gets "?t=" and "/a?b=1" gets "&t=", so an existing query stays intact.
  const char* join = pathAndQuery.find('?') == std::string::npos ? "?t=" : "&t=";
  return cli.Get((pathAndQuery + join + token).c_str(), headers);
}

void ServiceTest::startService() {
  app = App::New(sandbox.file("data"), sandbox.path(), App::Startup::Skip);
  events = std::make_unique<ServiceEvents>(*app);
}

}  // namespace qv::testing
