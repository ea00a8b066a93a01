#include "service/event_hub.hpp"

#include <fmt/core.h>
#include <algorithm>

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/json_text.hpp"

namespace qv {

namespace {
constexpr auto kLogFlushDelay = std::chrono::milliseconds(80);
constexpr size_t kLogBatch = 400;
// Bytes of lines in one "logs" event, and queued for the page at most. Lines
// are at most 8 KiB each; a game that prints faster than the page takes them
// loses its oldest queued lines (they stay in the game's own tail).
constexpr size_t kLogBatchBytes = 256 << 10;
constexpr size_t kLogPendingBytes = 8 << 20;
constexpr auto kEmitWait = std::chrono::seconds(2);
constexpr size_t kQueueCapacity = 512;
}  // namespace

EventHub::EventHub() {
  logFlusher_ = std::thread([this] { flushLoop(); });
}

EventHub::~EventHub() {
  close();
  if (logFlusher_.joinable()) logFlusher_.join();
}

EventText EventHub::encode(std::string_view type, const json& data) const {
  json envelope = json::object();
  envelope["data"] = data;
  envelope["type"] = type;
  return std::make_shared<const std::string>(encodeJSON(envelope));
}

void EventHub::emit(std::string_view type, const json& data) {
  EventText text = encode(type, data);
  std::lock_guard lock(subsMu_);
  for (auto& q : subs_) q->offer(text);
}

void EventHub::emitWait(std::string_view type, const json& data) {
  EventText text = encode(type, data);
  // The waiting is done on a copy, without subsMu_, so emit, subscribe and close are not held up
  // by a full queue. The shared pointers keep a queue alive if it is unsubscribed meanwhile.
  std::vector<std::shared_ptr<EventQueue>> queues;
  {
    std::lock_guard lock(subsMu_);
    queues.assign(subs_.begin(), subs_.end());
  }
  for (auto& q : queues) q->offerWait(text, kEmitWait);
}

void EventHub::logLine(std::string line) {
  bool wasArmed;
  {
    std::lock_guard lock(logMu_);
    logPendBytes_ += line.size();
    logPend_.push_back(std::move(line));
    while (logPendBytes_ > kLogPendingBytes && logPend_.size() > 1) {
      logPendBytes_ -= logPend_.front().size();
      logPend_.pop_front();
      ++logDropped_;
    }
    wasArmed = logArmed_;
    logArmed_ = true;
  }
  if (!wasArmed) logCv_.notify_all();
}

void EventHub::flushLogs() {
  // Lines are taken and sent under one hold of logSendMu_: the scheduled
  // flush and a direct one (before "ready" or "exit") run on different
  // threads, and newer lines must never overtake older ones.
  std::lock_guard sending(logSendMu_);
  std::deque<std::string> lines;
  size_t dropped = 0;
  {
    std::lock_guard lock(logMu_);
    lines.swap(logPend_);
    logPendBytes_ = 0;
    dropped = std::exchange(logDropped_, 0);
    logArmed_ = false;
  }
  if (dropped) lines.push_front(fmt::format("[Quillaven] 游戏输出过快，已略去 {} 行", dropped));
  while (!lines.empty()) {
    json batch = json::array();
    size_t bytes = 0;
    while (!lines.empty() && batch.size() < kLogBatch &&
           (batch.empty() || bytes + lines.front().size() <= kLogBatchBytes)) {
      bytes += lines.front().size();
      batch.push_back(std::move(lines.front()));
      lines.pop_front();
    }
    emitWait("logs", batch);
  }
}

// Runs the scheduled flush 80 ms after the first line of a batch is queued.
void EventHub::flushLoop() {
  std::unique_lock lock(logMu_);
  while (!stopping_) {
    logCv_.wait(lock, [&] { return stopping_ || logArmed_; });
    if (stopping_) break;
    // Only stopping cuts this delay short; further lines just join the batch.
    logCv_.wait_for(lock, kLogFlushDelay, [&] { return stopping_.load(); });
    if (stopping_) break;
    // flushLogs locks logMu_ itself, so holding it here would deadlock.
    lock.unlock();
    flushLogs();
    lock.lock();
  }
}

std::shared_ptr<EventQueue> EventHub::subscribe() {
  auto q = std::make_shared<EventQueue>(kQueueCapacity);
  std::lock_guard lock(subsMu_);
  // A late subscriber gets a queue that is already closed, since close will not visit it.
  if (closed_) q->close();
  subs_.insert(q);
  return q;
}

void EventHub::unsubscribe(const std::shared_ptr<EventQueue>& q) {
  std::lock_guard lock(subsMu_);
  subs_.erase(q);
}

size_t EventHub::subscriberCount() const {
  std::lock_guard lock(subsMu_);
  return subs_.size();
}

void EventHub::close() {
  {
    std::lock_guard lock(subsMu_);
    closed_ = true;
    for (auto& q : subs_) q->close();
  }
  {
    std::lock_guard lock(logMu_);
    // Set under logMu_ so the flusher cannot miss the wake-up between testing its condition and
    // going to sleep.
    stopping_ = true;
  }
  logCv_.notify_all();
}

}  // namespace qv
