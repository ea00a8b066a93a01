#pragma once
// Reads the service's event stream over loopback HTTP on its own thread and
// keeps every event that arrived, for tests that check what the page sees.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

class EventStream {
 public:
  EventStream(int port, const std::string& token);
  ~EventStream();  // returns once the server has ended the stream (or after a stop)
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Waits until the raw stream holds `needle` at least `count` times.
  bool waitFor(const std::string& needle, size_t count = 1,
               std::chrono::seconds timeout = std::chrono::seconds(60));
  // Waits for an event of this type after the first `skip` events of any type;
  // returns its index in events() or -1.
  int waitForEvent(const std::string& type, size_t skip = 0,
                   std::chrono::seconds timeout = std::chrono::seconds(60));
  // Every "data:" event so far, parsed.
  std::vector<nlohmann::ordered_json> events();
  std::string text();
  // Ends the reading from this side.
  void stop();

 private:
  size_t occurrences(const std::string& needle) const;
  static std::vector<nlohmann::ordered_json> parse(const std::string& text);
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qv::testing
