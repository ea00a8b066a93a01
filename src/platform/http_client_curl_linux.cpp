// The HTTP client on libcurl. One network thread drives a single multi handle,
// so every transfer of the process shares one connection cache (and DNS
// cache) and idle connections are reused whichever thread asked. Callers
// block in stream() until their transfer ends; a cancelled context wakes the
// network thread at once (through an eventfd), which drops the transfer, so
// cancellation takes effect within milliseconds rather than at curl's next
// progress tick.
//
// The network thread uses curl's socket interface with epoll: each wake-up
// touches only the connections that have data, instead of polling every open
// connection and stepping every transfer as curl_multi_poll and
// curl_multi_perform do. With 64 parallel downloads that halves the CPU time.
//
// Two more things keep the cost per byte down when many bodies stream at once:
// - what one socket action reads reaches the sink in pieces of up to the read
//   buffer's size, not in libcurl's 16 KiB slices, so a file sink writes once
//   per read rather than four times;
// - connections in the middle of a large body are watched apart from the
//   others and read together every few milliseconds, so each read finds more
//   bytes waiting. Answers to new requests and the ends of bodies are read
//   at once; only the middle of large bodies waits, and it is already on
//   its way.
//
// The transfers themselves, their checks and options are the shared ones of
// http_client_curl.hpp; this file holds how Linux waits for them.

#include <linux/futex.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/http_client_curl.hpp"

namespace qv::http {

namespace {

using curl::Clock;
using curl::kReadBuffer;
using curl::kTickMs;
using curl::Transfer;

constexpr size_t kMaxPooled = 128;  // idle easy handles kept
constexpr auto kPoolIdle = std::chrono::seconds(30);
constexpr auto kCoalesce = std::chrono::microseconds(1000);
constexpr size_t kCoalesceFrom = 8;  // transfers under way
// A connection whose body has at least kBulkLeft still to come is read every
// kBulkEvery, together with all such connections, rather than whenever a few
// kilobytes have come.
constexpr int64_t kBulkLeft = 256 * 1024;
constexpr auto kBulkEvery = std::chrono::milliseconds(8);

// A futex word the caller sleeps on: 0 running, 1 finished, 2 running with
// the caller asleep.
class FutexSignal final : public curl::DoneSignal {
 public:
  void wait() override {
    uint32_t running = 0;
    if (!word_.compare_exchange_strong(running, 2, std::memory_order_acquire)) return;
    while (word_.load(std::memory_order_acquire) == 2) {
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, 2, nullptr,
              nullptr, 0);
    }
  }
  void post() override {
    if (word_.exchange(1, std::memory_order_release) == 2) {
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr,
              nullptr, 0);
    }
  }

 private:
  std::atomic<uint32_t> word_{0};
};

// How the network thread watches one socket.
struct SocketWatch {
  int want = 0;          // what curl asked to be told about
  bool bulk = false;     // in the bulk watch rather than the prompt one
  bool watched = false;  // registered with that watch
};

class CurlClient final : public curl::CurlClientCore {
 public:
  CurlClient() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    bulkEpoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 0L);
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, 0L);
    // The network thread lives as long as the process; the client is never
    // destroyed, so nothing has to be torn down in a static destructor.
    std::thread([this] { run(); }).detach();
  }

 private:
  std::shared_ptr<curl::DoneSignal> newDoneSignal() override {
    return std::make_shared<FutexSignal>();
  }

  // Easy handles are kept for later transfers. Each holds a 64 KiB read
  // buffer, and allocating and freeing one per file made the allocator merge
  // its free lists every time. Handles nobody took for a while are freed.
  CURL* takeEasy() override {
    {
      std::lock_guard lock(poolMu_);
      if (!pool_.empty()) {
        CURL* e = pool_.back();
        pool_.pop_back();
        return e;
      }
    }
    return curl_easy_init();
  }

  void giveBack(CURL* e) override {
    curl_easy_reset(e);
    {
      std::lock_guard lock(poolMu_);
      pooledAt_ = Clock::now();
      if (pool_.size() < kMaxPooled) {
        pool_.push_back(e);
        return;
      }
    }
    curl_easy_cleanup(e);
  }

  void trimPool(Clock::time_point now) {
    std::vector<CURL*> idle;
    {
      std::lock_guard lock(poolMu_);
      if (pool_.empty() || now - pooledAt_ < kPoolIdle) return;
      idle.swap(pool_);
    }
    for (CURL* e : idle) curl_easy_cleanup(e);
  }

  // Only a network thread that sleeps in epoll needs the eventfd; a busy one
  // looks at the queues before it sleeps again.
  void wake() override {
    if (!polling_.load()) return;
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }

  void drainWake() {
    uint64_t v;
    [[maybe_unused]] auto r = ::read(wake_, &v, sizeof v);
  }

  static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto* c = static_cast<CurlClient*>(self);
    auto it = c->sockets_.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != c->sockets_.end()) {
        epoll_ctl(it->second.bulk ? c->bulkEpoll_ : c->epoll_, EPOLL_CTL_DEL, fd, nullptr);
        if (it->second.bulk) --c->bulkSockets_;
        c->sockets_.erase(it);
      }
      return 0;
    }
    // Whatever changed, the socket is watched promptly until its next read
    // shows a large body again.
    if (it == c->sockets_.end()) it = c->sockets_.emplace(fd, SocketWatch{}).first;
    SocketWatch& s = it->second;
    s.want = what;
    if (s.bulk) {
      c->classify(fd, false);  // watches it with what curl now wants
    } else {
      c->watch(fd, s);
    }
    return 0;
  }

  void watch(int fd, SocketWatch& s) {
    epoll_event ev{};
    ev.events = (s.want & CURL_POLL_IN ? EPOLLIN : 0u) | (s.want & CURL_POLL_OUT ? EPOLLOUT : 0u);
    ev.data.fd = fd;
    int ep = s.bulk ? bulkEpoll_ : epoll_;
    // A socket closed without a word from libcurl has left the epoll set, and
    // its number may come back for a new connection: either way, the other
    // operation puts it right.
    if (epoll_ctl(ep, s.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0) {
      int retry = errno == ENOENT ? EPOLL_CTL_ADD : errno == EEXIST ? EPOLL_CTL_MOD : 0;
      if (retry) epoll_ctl(ep, retry, fd, &ev);
    }
    s.watched = true;
  }

  // Moves a socket between the prompt and the bulk watch.
  void classify(int fd, bool bulk) {
    auto it = sockets_.find(fd);
    if (it == sockets_.end() || it->second.bulk == bulk) return;
    SocketWatch& s = it->second;
    if (s.watched) epoll_ctl(s.bulk ? bulkEpoll_ : epoll_, EPOLL_CTL_DEL, fd, nullptr);
    s.bulk = bulk;
    s.watched = false;
    watch(fd, s);
    if (bulk && bulkSockets_++ == 0) nextBulk_ = Clock::now() + kBulkEvery;
    if (!bulk) --bulkSockets_;
  }

  // Body pieces: held until the socket action ends (or the read buffer's worth
  // has come), then handed to the sink in one call.
  void deliverBody(Transfer* t, std::string_view piece) override {
    if (gatherOwner_ != t) flushGathered();
    gatherOwner_ = t;
    if (t->received == 0) {
      curl_off_t len = -1;
      if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK) {
        t->expected = len;
      }
    }
    t->received += static_cast<int64_t>(piece.size());
    actingBulk_ = t->expected >= 0 && t->expected - t->received >= kBulkLeft;
    gathered_.append(piece);
    if (gathered_.size() >= static_cast<size_t>(kReadBuffer)) flushGathered();
  }

  // A refusal stays on the transfer; the transfer then ends (see act()).
  void flushGathered() {
    Transfer* t = std::exchange(gatherOwner_, nullptr);
    if (t && !gathered_.empty()) {
      if (auto st = t->sink->body(gathered_); !st) {
        t->sinkError = std::move(st.error());
        refused_.push_back(t->id);
      }
    }
    gathered_.clear();
  }

  static int onTimer(CURLM*, long ms, void* self) {
    auto* c = static_cast<CurlClient*>(self);
    if (ms < 0) {
      c->timerDue_.reset();
    } else {
      c->timerDue_ = Clock::now() + std::chrono::milliseconds(ms);
    }
    return 0;
  }

  // One socket action, then everything it ended: held body bytes go to
  // their sinks, finished transfers to their callers, and transfers whose
  // sink refused a piece after libcurl had moved on are dropped here.
  void act(curl_socket_t fd, int flags) {
    int running = 0;
    actingBulk_.reset();
    curl_multi_socket_action(multi_, fd, flags, &running);
    flushGathered();
    if (actingBulk_ && fd != CURL_SOCKET_TIMEOUT) classify(fd, *actingBulk_);
    takeFinished();
    for (uint64_t id : refused_) drop(id);
    refused_.clear();
  }

  // Lets curl act on its timer once it is due (it sends new requests from it).
  void runDueTimer() {
    if (!timerDue_ || Clock::now() < *timerDue_) return;
    timerDue_.reset();
    act(CURL_SOCKET_TIMEOUT, 0);
  }

  void actOn(const epoll_event* events, int n) {
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == wake_) {
        drainWake();
        continue;
      }
      int flags = 0;
      if (events[i].events & EPOLLIN) flags |= CURL_CSELECT_IN;
      if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
      if (events[i].events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
      act(fd, flags);
    }
  }

  // The pause that lets data gather (see run()). A request that comes during
  // it is sent at once, and the pause goes on to its end: a request held back
  // adds its wait to a whole round trip, while data held back costs nothing.
  void gatherPause() {
    auto until = Clock::now() + kCoalesce;
    for (;;) {
      polling_.store(true);
      bool more = queued();
      auto left = until - Clock::now();
      if (!more && left > Clock::duration::zero()) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd p{wake_, POLLIN, 0};
        more = ::ppoll(&p, 1, &wait, nullptr) > 0;
      }
      polling_.store(false);
      if (!more) return;
      drainWake();
      takeQueued();
      runDueTimer();
    }
  }

  // Whether the link rather than the answers sets the pace: a large body
  // streams, or many answers have begun and not yet ended. Only then does
  // the gathering pause cost nothing, since an answer held back would wait
  // for its turn on the link anyway. While answers end as soon as they
  // begin, the link idles between them, and each answer held back adds the
  // pause to its slot's next round trip.
  bool streaming() const {
    if (bulkSockets_ > 0) return true;
    size_t n = 0;
    for (const auto& [id, t] : active_) {
      if (t->finalHead && ++n >= kCoalesceFrom) return true;
    }
    return false;
  }

  void run() {
    Clock::time_point nextScan = Clock::now();
    bool busy = false;
    for (;;) {
      takeQueued();

      // Requests just added go out before any pause: a request held back
      // adds its wait to a whole round trip, while data held back costs nothing.
      runDueTimer();

      // With many transfers under way, data trickles in a few kilobytes at a
      // time and waking for each trickle costs more than the data: after a
      // round with data, a short pause lets the next round gather more.
      // Only while bodies stream, though (see streaming()).
      if (busy && active_.size() >= kCoalesceFrom && streaming()) gatherPause();

      // Wait for data, a wake-up, curl's timer or the bulk round, then let
      // curl act on exactly what happened.
      auto now = Clock::now();
      auto due = timerDue_;
      if (bulkSockets_ > 0 && (!due || nextBulk_ < *due)) due = nextBulk_;
      int waitMs = kTickMs;
      if (due) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
        waitMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kTickMs));
      }
      epoll_event events[128];
      polling_.store(true);
      if (queued()) waitMs = 0;
      int n = epoll_wait(epoll_, events, 128, waitMs);
      polling_.store(false);
      busy = n > 1 || (n == 1 && events[0].data.fd != wake_);
      actOn(events, n);
      if (auto at = Clock::now(); bulkSockets_ > 0 && at >= nextBulk_) {
        nextBulk_ = at + kBulkEvery;
        actOn(events, epoll_wait(bulkEpoll_, events, 128, 0));
      }
      runDueTimer();

      // The final response headers must follow their request within 15 s.
      now = Clock::now();
      if (now < nextScan) continue;
      nextScan = now + std::chrono::milliseconds(kTickMs);
      trimPool(now);
      dropLateHeads(now);
    }
  }

  int epoll_ = -1;      // sockets read as soon as they have data, and the wake-up
  int bulkEpoll_ = -1;  // sockets in the middle of a large body
  int wake_ = -1;
  // Network thread only.
  std::optional<Clock::time_point> timerDue_;
  std::unordered_map<int, SocketWatch> sockets_;
  size_t bulkSockets_ = 0;
  Clock::time_point nextBulk_;
  std::string gathered_;
  Transfer* gatherOwner_ = nullptr;
  std::optional<bool> actingBulk_;    // what the running action read: a large body's middle?
  std::vector<uint64_t> refused_;     // transfers whose sink refused a piece held past its read
  std::atomic<bool> polling_{false};  // the network thread is in (or about to enter) epoll_wait
  std::mutex poolMu_;
  std::vector<CURL*> pool_;
  Clock::time_point pooledAt_;  // when a handle was last given back
};

}  // namespace

Client& client() {
  static CurlClient* c = new CurlClient();  // lives for the process
  return *c;
}

}  // namespace qv::http
