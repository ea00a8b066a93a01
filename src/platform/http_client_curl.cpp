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

#include <curl/curl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/url_rewrite.hpp"

namespace qv::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kConnectTimeoutMs = 8000;  // TCP connect and TLS handshake
constexpr auto kDefaultHeaderTimeout = std::chrono::seconds(15);
std::atomic<int64_t> headerTimeoutMs{std::chrono::milliseconds(kDefaultHeaderTimeout).count()};
constexpr long kKeepAliveSeconds = 30;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kMaxIdleConnections = 512;
constexpr long kReadBuffer = 65536;
constexpr long kMaxRedirects = 10;
constexpr int kTickMs = 250;  // header time-outs are checked this often
constexpr auto kCoalesce = std::chrono::microseconds(1000);
constexpr size_t kCoalesceFrom = 8;  // transfers under way

struct Transfer {
  uint64_t id = 0;
  CURL* easy = nullptr;
  const Sink* sink = nullptr;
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
  bool dropped = false;  // removed because the caller's context ended

  // Completion signal.
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
};

Status deliverHead(Transfer* t) {
  if (t->headDelivered) return {};
  t->headDelivered = true;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (!t->sink->head) return {};
  return t->sink->head(static_cast<int>(status), t->headers);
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
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name(line.substr(0, colon));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (auto st = deliverHead(t); !st) {
    t->sinkError = std::move(st.error());
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->sink->body && len) {
    if (auto st = t->sink->body(std::string_view(data, len)); !st) {
      t->sinkError = std::move(st.error());
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return len;
}

class CurlClient final : public Client {
 public:
  CurlClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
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
    Transfer t;
    t.sink = &sink;
    t.easy = curl_easy_init();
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
      std::unique_lock lock(t.mu);
      t.cv.wait(lock, [&] { return t.finished; });
    }

    curl_slist_free_all(t.headerList);
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(t.easy);

    if (t.dropped) {
      if (auto e = ctx.err()) return fail(*e);
      return fail(Error::cancelled());
    }
    if (t.sinkError) return fail(*t.sinkError);
    if (t.ownError) return fail(*t.ownError);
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
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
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

  void wake() {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }

  static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    int ep = static_cast<CurlClient*>(self)->epoll_;
    if (what == CURL_POLL_REMOVE) {
      epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
      return 0;
    }
    epoll_event ev{};
    ev.events = (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
    ev.data.fd = fd;
    if (epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT) {
      epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    }
    return 0;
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
    std::lock_guard lock(t->mu);
    t->finished = true;
    t->cv.notify_one();
  }

  void run() {
    std::unordered_map<uint64_t, Transfer*> active;
    std::vector<Transfer*> adds;
    std::vector<uint64_t> cancels;
    Clock::time_point nextScan = Clock::now();
    bool busy = false;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        adds.assign(adds_.begin(), adds_.end());
        adds_.clear();
        cancels.assign(cancels_.begin(), cancels_.end());
        cancels_.clear();
      }
      for (Transfer* t : adds) {
        active[t->id] = t;
        if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
          active.erase(t->id);
          t->code = CURLE_FAILED_INIT;
          finish(t);
        }
      }
      for (uint64_t id : cancels) {
        auto it = active.find(id);
        if (it == active.end()) continue;
        Transfer* t = it->second;
        active.erase(it);
        curl_multi_remove_handle(multi_, t->easy);
        t->dropped = true;
        finish(t);
      }

      // Wait for data, a wake-up or curl's timer, then let curl act on
      // exactly what happened.
      int waitMs = kTickMs;
      if (timerDue_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*timerDue_ - Clock::now());
        waitMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kTickMs));
      }
      epoll_event events[128];
      // With many transfers under way, data trickles in a few kilobytes at a
      // time and waking for each trickle costs more than the data: after a
      // round with data, a short pause lets the next round gather more.
      if (busy && active.size() >= kCoalesceFrom) std::this_thread::sleep_for(kCoalesce);
      int n = epoll_wait(epoll_, events, 128, waitMs);
      busy = n > 1 || (n == 1 && events[0].data.fd != wake_);
      int running = 0;
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == wake_) {
          uint64_t v;
          [[maybe_unused]] auto r = ::read(wake_, &v, sizeof v);
          continue;
        }
        int flags = 0;
        if (events[i].events & EPOLLIN) flags |= CURL_CSELECT_IN;
        if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
        if (events[i].events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
        curl_multi_socket_action(multi_, fd, flags, &running);
      }
      if (timerDue_ && Clock::now() >= *timerDue_) {
        timerDue_.reset();
        curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
        CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi_, msg->easy_handle);
        if (!t || !active.erase(t->id)) continue;
        t->code = code;
        if (code == CURLE_OK && !t->sinkError) {
          // An answer without a body still shows its head to the sink.
          if (auto st = deliverHead(t); !st) t->sinkError = std::move(st.error());
        }
        finish(t);
      }

      // The final response headers must follow their request within 15 s.
      auto now = Clock::now();
      if (now < nextScan) continue;
      nextScan = now + std::chrono::milliseconds(kTickMs);
      auto limit = std::chrono::milliseconds(headerTimeoutMs.load());
      for (auto it = active.begin(); it != active.end();) {
        Transfer* t = it->second;
        if (!t->finalHead && t->requestSentAt && now - *t->requestSentAt > limit) {
          curl_multi_remove_handle(multi_, t->easy);
          t->ownError = Error::timeout("timeout awaiting response headers");
          finish(t);
          it = active.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  CURLM* multi_ = nullptr;
  int epoll_ = -1;
  int wake_ = -1;
  std::optional<Clock::time_point> timerDue_;  // network thread only
  std::atomic<uint64_t> nextId_{0};
  std::mutex mu_;
  std::deque<Transfer*> adds_;
  std::deque<uint64_t> cancels_;
};

}  // namespace

Client& client() {
  static CurlClient* c = new CurlClient();  // lives for the process
  return *c;
}

namespace testing {
void setHeaderTimeout(std::chrono::milliseconds limit) {
  headerTimeoutMs =
      limit.count() > 0 ? limit.count() : std::chrono::milliseconds(kDefaultHeaderTimeout).count();
}
}  // namespace testing

}  // namespace qv::http
