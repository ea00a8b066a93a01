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

#include <curl/curl.h>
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
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/text.hpp"
#include "platform/http_client.hpp"
#include "platform/url_parts.hpp"
#include "platform/url_rewrite.hpp"

namespace qv::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kConnectTimeoutMs = 8000;  // TCP connect and TLS handshake
constexpr auto kDefaultHeaderTimeout = std::chrono::seconds(15);
constexpr long kKeepAliveSeconds = 30;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kMaxIdleConnections = 512;
constexpr long kReadBuffer = 65536;
constexpr long kMaxRedirects = 10;
constexpr int kTickMs = 250;        // header time-outs are checked this often
constexpr size_t kMaxPooled = 128;  // idle easy handles kept
constexpr auto kPoolIdle = std::chrono::seconds(30);
constexpr auto kCoalesce = std::chrono::microseconds(1000);
constexpr size_t kCoalesceFrom = 8;  // transfers under way
// A connection whose body has at least kBulkLeft still to come is read every
// kBulkEvery, together with all such connections, rather than whenever a few
// kilobytes have come.
constexpr int64_t kBulkLeft = 256 * 1024;
constexpr auto kBulkEvery = std::chrono::milliseconds(8);

class CurlClient;

// 0 running, 1 finished, 2 running with the caller asleep.
class DoneSignal {
 public:
  void wait() {
    uint32_t running = 0;
    if (!word_.compare_exchange_strong(running, 2, std::memory_order_acquire)) return;
    while (word_.load(std::memory_order_acquire) == 2) {
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, 2, nullptr,
              nullptr, 0);
    }
  }
  void post() {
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

struct Transfer {
  uint64_t id = 0;
  CURL* easy = nullptr;
  const Sink* sink = nullptr;
  const FetchPolicy* policy = nullptr;  // the caller's context's, if any
  // The caller's context's limit on the wait for the final head.
  std::chrono::milliseconds headerLimit = kDefaultHeaderTimeout;
  CurlClient* client = nullptr;
  curl_slist* headerList = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  Clock::time_point start;

  // Network-thread state.
  Headers headers;
  // The response-header limit runs from the moment each request goes out
  // (the first one and every one after a redirect) until a final head has
  // arrived; a redirect's or an informational answer's head does not stop it.
  std::optional<Clock::time_point> requestSentAt;
  bool finalHead = false;
  int legStatus = 0;
  bool hasLocation = false;
  bool headDelivered = false;
  std::optional<Error> sinkError;
  std::optional<Error> ownError;  // set by the network thread (header time-out)
  CURLcode code = CURLE_OK;
  bool dropped = false;   // removed because the caller's context ended
  int64_t expected = -1;  // the body's length, when the head gave it
  int64_t received = 0;

  // Completion signal: a futex word the caller sleeps on. It lives apart from
  // the transfer so the network thread can still wake the caller after the
  // caller has seen the end and left with its transfer.
  std::shared_ptr<DoneSignal> done = std::make_shared<DoneSignal>();
};

Error bodyTooLarge(int64_t limit) {
  return Error::msg("内容超过 " + std::to_string(limit) + " 字节的上限");
}

Status deliverHead(Transfer* t) {
  if (t->headDelivered) return {};
  t->headDelivered = true;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (!t->sink->head) return {};
  return t->sink->head(static_cast<int>(status), t->headers);
}

Status allowRedirect(Transfer* t) {
  std::string location;
  for (const auto& [name, value] : t->headers) {
    if (name == "location") location = value;
  }
  char* current = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &current);
  auto target = resolveURL(current ? current : "", location);
  if (!target) return fail("重定向地址无效：" + location);
  QV_TRY_STATUS(t->policy->allow(*target));
  if (auto parts = parseURL(*target); !parts || parts->scheme != "https") {
    return fail("拒绝重定向到非 https 地址：" + *target);
  }
  return {};
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response begins (the first one, or the one after a redirect).
    t->headers.clear();
    auto sp = line.find(' ');
    t->legStatus =
        sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return len;
  }
  if (line.empty()) {
    // The end of one head. Only a final answer ends the wait for headers; after
    // a redirect curl sends the next request, which starts the limit again.
    bool redirect = t->legStatus >= 300 && t->legStatus < 400 && t->hasLocation;
    if (t->legStatus >= 200 && !redirect) t->finalHead = true;
    t->hasLocation = false;
    if (redirect && t->policy && t->policy->allow) {
      // Judged before curl follows it, so a refused hop is never contacted.
      if (auto st = allowRedirect(t); !st) {
        t->sinkError = std::move(st.error());
        return 0;
      }
    }
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name = text::asciiLower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  if (name == "location") t->hasLocation = true;
  t->headers.emplace_back(std::move(name), std::string(value));
  return len;
}

// Runs on the network thread just before each request is sent, on a new or a
// reused connection, also for the requests that follow redirects.
int onRequestSent(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->requestSentAt = Clock::now();
  t->finalHead = false;
  return CURL_PREREQFUNC_OK;
}

class CurlClient final : public Client {
 public:
  CurlClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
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
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 0L);
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, 0L);
    // The network thread lives as long as the process; the client is never
    // destroyed, so nothing has to be torn down in a static destructor.
    std::thread([this] { run(); }).detach();
  }

  Result<int> stream(const Context& ctx, const Request& req, const Sink& sink) override {
    if (auto e = ctx.err()) return fail(*e);
    const FetchPolicy* policy = ctx.find<FetchPolicy>();
    if (policy && policy->allow) QV_TRY_STATUS(policy->allow(req.url));
    Transfer t;
    t.sink = &sink;
    t.policy = policy;
    if (const HeaderLimit* own = ctx.find<HeaderLimit>()) t.headerLimit = own->limit;
    t.client = this;
    t.easy = takeEasy();
    if (!t.easy) return fail("无法创建网络请求");
    std::string url = endpointRewrite()->apply(req.url);
    configure(t, req, url);

    t.id = nextId_.fetch_add(1) + 1;
    t.start = Clock::now();
    {
      std::lock_guard lock(mu_);
      adds_.push_back(&t);
    }
    wake();

    {
      OnDone onCancel(ctx, [this, id = t.id] {
        {
          std::lock_guard lock(mu_);
          cancels_.push_back(id);
        }
        wake();
      });
      t.done->wait();
    }

    curl_slist_free_all(t.headerList);
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    giveBack(t.easy);

    if (t.dropped) {
      if (auto e = ctx.err()) return fail(*e);
      return fail(Error::cancelled());
    }
    if (t.sinkError) return fail(*t.sinkError);
    if (t.ownError) return fail(*t.ownError);
    if (t.code == CURLE_FILESIZE_EXCEEDED && policy) return fail(bodyTooLarge(policy->maxBody));
    if (t.code != CURLE_OK) {
      if (auto e = ctx.err()) return fail(*e);
      std::string text = t.errbuf[0] ? t.errbuf : curl_easy_strerror(t.code);
      if (t.code == CURLE_OPERATION_TIMEDOUT) return fail(Error::timeout(text));
      return fail(Error::msg(text));
    }
    return static_cast<int>(status);
  }

 private:
  void configure(Transfer& t, const Request& req, const std::string& url) {
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReadBuffer);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, t.policy ? "https" : "http,https");
    if (t.policy && t.policy->maxBody > 0) {
      // A length announced beyond the cap fails before any body byte;
      // onBody holds the cap for answers that announce none.
      curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.policy->maxBody));
    }
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlClient::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, onRequestSent);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    // Proxies come from the environment (http_proxy, https_proxy, no_proxy),
    // which libcurl reads by itself; no cookie engine is switched on.

    if (req.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, req.body.c_str());
    }
    // No "Expect: 100-continue" round trip for request bodies.
    t.headerList = curl_slist_append(t.headerList, "Expect:");
    for (const auto& [k, v] : req.headers) {
      t.headerList = curl_slist_append(t.headerList, (k + ": " + v).c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
  }

  // Easy handles are kept for later transfers. Each holds a 64 KiB read
  // buffer, and allocating and freeing one per file made the allocator merge
  // its free lists every time. Handles nobody took for a while are freed.
  CURL* takeEasy() {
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

  void giveBack(CURL* e) {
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
  void wake() {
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
  static size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    if (auto st = deliverHead(t); !st) {
      t->sinkError = std::move(st.error());
      return CURL_WRITEFUNC_ERROR;
    }
    if (t->sinkError) return CURL_WRITEFUNC_ERROR;  // a piece held earlier was refused
    if (t->policy && t->policy->maxBody > 0 &&
        t->received + static_cast<int64_t>(len) > t->policy->maxBody) {
      t->sinkError = bodyTooLarge(t->policy->maxBody);
      return CURL_WRITEFUNC_ERROR;
    }
    if (!t->sink->body || !len) return len;
    t->client->gather(t, std::string_view(data, len));
    return t->sinkError ? CURL_WRITEFUNC_ERROR : len;
  }

  void gather(Transfer* t, std::string_view piece) {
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

  static void finish(Transfer* t) {
    std::shared_ptr<DoneSignal> done = t->done;  // t may be gone once posted
    done->post();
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
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi_, msg->easy_handle);
      if (!t || !active_.erase(t->id)) continue;
      t->code = code;
      if (code == CURLE_OK && !t->sinkError) {
        // An answer without a body still shows its head to the sink.
        if (auto st = deliverHead(t); !st) t->sinkError = std::move(st.error());
      }
      finish(t);
    }
    // By id: a transfer that ended above may already be gone.
    for (uint64_t id : refused_) {
      auto it = active_.find(id);
      if (it == active_.end()) continue;  // it ended above, with its sink's error
      Transfer* t = it->second;
      active_.erase(it);
      curl_multi_remove_handle(multi_, t->easy);
      finish(t);
    }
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

  // New transfers join curl and cancelled ones leave it.
  void takeQueued() {
    {
      std::lock_guard lock(mu_);
      addsTaken_.assign(adds_.begin(), adds_.end());
      adds_.clear();
      cancelsTaken_.assign(cancels_.begin(), cancels_.end());
      cancels_.clear();
    }
    for (Transfer* t : addsTaken_) {
      active_[t->id] = t;
      if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
        active_.erase(t->id);
        t->code = CURLE_FAILED_INIT;
        finish(t);
      }
    }
    for (uint64_t id : cancelsTaken_) {
      auto it = active_.find(id);
      if (it == active_.end()) continue;
      Transfer* t = it->second;
      active_.erase(it);
      curl_multi_remove_handle(multi_, t->easy);
      t->dropped = true;
      finish(t);
    }
  }

  bool queued() {
    std::lock_guard lock(mu_);
    return !adds_.empty() || !cancels_.empty();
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
      for (auto it = active_.begin(); it != active_.end();) {
        Transfer* t = it->second;
        if (!t->finalHead && t->requestSentAt && now - *t->requestSentAt > t->headerLimit) {
          curl_multi_remove_handle(multi_, t->easy);
          t->ownError = Error::timeout("timeout awaiting response headers");
          finish(t);
          it = active_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  CURLM* multi_ = nullptr;
  int epoll_ = -1;      // sockets read as soon as they have data, and the wake-up
  int bulkEpoll_ = -1;  // sockets in the middle of a large body
  int wake_ = -1;
  // Network thread only.
  std::optional<Clock::time_point> timerDue_;
  std::unordered_map<uint64_t, Transfer*> active_;
  std::unordered_map<int, SocketWatch> sockets_;
  size_t bulkSockets_ = 0;
  Clock::time_point nextBulk_;
  std::string gathered_;
  Transfer* gatherOwner_ = nullptr;
  std::optional<bool> actingBulk_;  // what the running action read: a large body's middle?
  std::vector<uint64_t> refused_;   // transfers whose sink refused a piece held past its read
  std::atomic<uint64_t> nextId_{0};
  std::atomic<bool> polling_{false};  // the network thread is in (or about to enter) epoll_wait
  std::mutex poolMu_;
  std::vector<CURL*> pool_;
  Clock::time_point pooledAt_;  // when a handle was last given back
  std::mutex mu_;
  std::deque<Transfer*> adds_;
  std::deque<uint64_t> cancels_;
  std::vector<Transfer*> addsTaken_;  // network thread: the last takeQueued()'s
  std::vector<uint64_t> cancelsTaken_;
};

}  // namespace

Client& client() {
  static CurlClient* c = new CurlClient();  // lives for the process
  return *c;
}

}  // namespace qv::http
