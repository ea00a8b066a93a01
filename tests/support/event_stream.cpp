/*
 * Collects a server-sent event stream on a background thread into one growing string, which
 * waiting tests search under the same mutex. Each chunk received is appended and wakes the
 * waiters, which count substrings or parse the whole text again from its start. Text is never
 * removed, so an event's index stays the same between calls.
 */
#include "support/event_stream.hpp"

#include <httplib.h>

namespace qv::testing {

EventStream::EventStream(int port, const std::string& token) {
  thread_ = std::thread([this, port, token] {
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(300, 0);
    cli.Get(("/api/events?t=" + token).c_str(), [this](const char* data, size_t len) {
      std::lock_guard lock(mu_);
      text_.append(data, len);
      cv_.notify_all();
      return !stop_;
    });
  });
}

EventStream::~EventStream() {
  if (thread_.joinable()) thread_.join();
}

void EventStream::stop() {
  std::lock_guard lock(mu_);
  stop_ = true;
}

// The caller must hold mu_. Matches may overlap: "aa" is found twice in "aaa".
size_t EventStream::occurrences(const std::string& needle) const {
  size_t n = 0;
  for (size_t pos = text_.find(needle); pos != std::string::npos; pos = text_.find(needle, pos + 1))
    n++;
  return n;
}

bool EventStream::waitFor(const std::string& needle, size_t count, std::chrono::seconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return occurrences(needle) >= count; });
}

int EventStream::waitForEvent(const std::string& type, size_t skip, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mu_);
  for (;;) {
    // Scan and wait under one lock hold, so nothing can arrive in between unseen.
    auto list = parse(text_);
    for (size_t i = skip; i < list.size(); ++i) {
      if (list[i]["type"] == type) return static_cast<int>(i);
    }
    // The text only grows, so a new size means new data. The deadline is fixed once, so unrelated
    // events cannot prolong the wait.
    size_t seen = text_.size();
    if (!cv_.wait_until(lock, deadline, [&] { return text_.size() != seen; })) return -1;
  }
}

std::vector<nlohmann::ordered_json> EventStream::parse(const std::string& text) {
  std::vector<nlohmann::ordered_json> out;
  size_t pos = 0;
  while ((pos = text.find("data: ", pos)) != std::string::npos) {
    size_t end = text.find("\n\n", pos);
    // Chunks can split an event anywhere; one without its closing blank line is left for a later
    // call.
    if (end == std::string::npos) break;
    // With exceptions off, malformed JSON becomes a discarded value and still takes up an index.
    out.push_back(
        nlohmann::ordered_json::parse(text.substr(pos + 6, end - pos - 6), nullptr, false));
    pos = end;
  }
  return out;
}

std::vector<nlohmann::ordered_json> EventStream::events() {
  std::lock_guard lock(mu_);
  return parse(text_);
}

std::string EventStream::text() {
  std::lock_guard lock(mu_);
  return text_;
}

}  // namespace qv::testing
