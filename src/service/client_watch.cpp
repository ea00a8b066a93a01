/*
 * Runs one thread that loops over a map of watches: it copies the sockets under the lock, waits on
 * them unlocked, then takes out the watches that hung up or came due and calls them. add and stop
 * change the shared state under the same lock and then interrupt the wait so the loop sees the
 * change.
 */
#include "service/client_watch.hpp"

#include <system_error>
#include <vector>

#include "platform/socket_hangup.hpp"

namespace qv {

namespace {
// A wait without any due time still ends now and then, so a stop is never
// missed even if an interrupt were.
constexpr auto kLongestWait = std::chrono::seconds(5);
}  // namespace

ClientWatch::ClientWatch() = default;

ClientWatch::~ClientWatch() { stop(); }

Status ClientWatch::start() {
  poller_ = QV_TRY(platform::HangupPoller::create());
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    return fail(std::string("无法创建线程：") + e.what());
  }
  return {};
}

void ClientWatch::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  if (poller_) poller_->interrupt();
  // Joins the watch thread, so stop must not be called from a fire. The joinable test lets the
  // destructor call it again.
  if (thread_.joinable()) thread_.join();
}

uint64_t ClientWatch::add(intptr_t socket, std::optional<Clock::time_point> due, Fire fire) {
  uint64_t id;
  {
    std::lock_guard lock(mu_);
    id = nextId_++;
    entries_.emplace(id, Entry{socket, due, std::move(fire)});
  }
  // The wait under way was built without this entry; waking it makes the next one include the
  // socket and its due time.
  if (poller_) poller_->interrupt();
  return id;
}

bool ClientWatch::remove(uint64_t id) {
  std::lock_guard lock(mu_);
  return entries_.erase(id) > 0;
}

size_t ClientWatch::watching() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void ClientWatch::run() {
  for (;;) {
    std::vector<uint64_t> ids;
    std::vector<intptr_t> sockets;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kLongestWait);
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      auto now = Clock::now();
      for (const auto& [id, e] : entries_) {
        ids.push_back(id);
        sockets.push_back(e.socket);
        if (e.due) {
          // Rounded up, because 0.4 ms cut to 0 would make the loop spin until the due time.
          auto left = std::chrono::ceil<std::chrono::milliseconds>(*e.due - now);
          wait = std::max(std::chrono::milliseconds(0), std::min(wait, left));
        }
      }
    }
    auto hung = poller_->wait(sockets, wait);

    // Taken out under the lock, fired outside it: a fire may add or remove.
    std::vector<std::pair<Fire, Why>> firing;
    {
      std::lock_guard lock(mu_);
      // Each index points into this round's sockets, and ids runs parallel to it. Ids are not
      // reused, so a watch removed during the wait is simply not found.
      for (size_t i : hung) {
        auto it = entries_.find(ids[i]);
        if (it == entries_.end()) continue;  // removed (its socket may be reused)
        firing.emplace_back(std::move(it->second.fire), Why::HungUp);
        entries_.erase(it);
      }
      // Hung-up watches are already erased, so one that is also due fires once, as HungUp.
      auto now = Clock::now();
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.due && *it->second.due <= now) {
          firing.emplace_back(std::move(it->second.fire), Why::Due);
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& [fire, why] : firing) fire(why);
  }
}

}  // namespace qv
