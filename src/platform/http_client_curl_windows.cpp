// The HTTP client on libcurl for Windows (libcurl over Schannel, so TLS and
// the certificate store are the system's). One network thread drives a
// single multi handle, so every transfer of the process shares one connection
// cache and idle connections are reused whichever thread asked. Callers block
// in stream() until their transfer ends; a cancelled context wakes the network
// thread at once (curl_multi_wakeup), which drops the transfer.
//
// The Linux client waits with epoll and gathers body pieces to save CPU time
// with many parallel downloads; here the network thread simply waits in
// curl_multi_poll, which Winsock serves well enough for the launcher's loads.
// FIXME: the head parsing and the request options repeat the Linux client's;
// they could live in one shared file.

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/text.hpp"
#include "platform/http_client.hpp"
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
constexpr int kTickMs = 250;  // header time-outs are checked this often

// Set once by the network thread; the caller may have left with its transfer
// by then, so the signal lives apart from it.
class DoneSignal {
 public:
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
  }
  void post() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

struct Transfer {
  uint64_t id = 0;
  CURL* easy = nullptr;
  const Sink* sink = nullptr;
  // The caller's context's limit on the wait for the final head.
  std::chrono::milliseconds headerLimit = kDefaultHeaderTimeout;
  curl_slist* headerList = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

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
  std::shared_ptr<DoneSignal> done = std::make_shared<DoneSignal>();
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
    bool redirect = t->legStatus >= 300 && t->legStatus < 400 && t->hasLocation;
    if (t->legStatus >= 200 && !redirect) t->finalHead = true;
    t->hasLocation = false;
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

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (auto st = deliverHead(t); !st) {
    t->sinkError = std::move(st.error());
    return CURL_WRITEFUNC_ERROR;
  }
  if (!t->sink->body || !len) return len;
  if (auto st = t->sink->body(std::string_view(data, len)); !st) {
    t->sinkError = std::move(st.error());
    return CURL_WRITEFUNC_ERROR;
  }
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
  // Proxies come from the environment, which libcurl reads by itself; no
  // cookie engine is switched on.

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

class CurlClient final : public Client {
 public:
  CurlClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    // The network thread lives as long as the process; the client is never
    // destroyed, so nothing has to be torn down in a static destructor.
    std::thread([this] { run(); }).detach();
  }

  Result<int> stream(const Context& ctx, const Request& req, const Sink& sink) override {
    if (auto e = ctx.err()) return fail(*e);
    Transfer t;
    t.sink = &sink;
    if (const HeaderLimit* own = ctx.find<HeaderLimit>()) t.headerLimit = own->limit;
    t.easy = curl_easy_init();
    if (!t.easy) return fail("无法创建网络请求");
    std::string url = endpointRewrite()->apply(req.url);
    configure(t, req, url);
    t.id = nextId_.fetch_add(1) + 1;
    {
      std::lock_guard lock(mu_);
      adds_.push_back(&t);
    }
    curl_multi_wakeup(multi_);
    {
      OnDone onCancel(ctx, [this, id = t.id] {
        {
          std::lock_guard lock(mu_);
          cancels_.push_back(id);
        }
        curl_multi_wakeup(multi_);
      });
      t.done->wait();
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
  static void finish(Transfer* t) {
    std::shared_ptr<DoneSignal> done = t->done;  // t may be gone once posted
    done->post();
  }

  void drop(std::unordered_map<uint64_t, Transfer*>::iterator it) {
    Transfer* t = it->second;
    active_.erase(it);
    curl_multi_remove_handle(multi_, t->easy);
    finish(t);
  }

  // New transfers join curl and cancelled ones leave it.
  void takeQueued() {
    std::deque<Transfer*> adds;
    std::deque<uint64_t> cancels;
    {
      std::lock_guard lock(mu_);
      adds.swap(adds_);
      cancels.swap(cancels_);
    }
    for (Transfer* t : adds) {
      active_[t->id] = t;
      if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
        active_.erase(t->id);
        t->code = CURLE_FAILED_INIT;
        finish(t);
      }
    }
    for (uint64_t id : cancels) {
      auto it = active_.find(id);
      if (it == active_.end()) continue;
      it->second->dropped = true;
      drop(it);
    }
  }

  void takeFinished() {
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
  }

  // The final response headers must follow their request within the limit.
  void dropLateHeads() {
    auto now = Clock::now();
    for (auto it = active_.begin(); it != active_.end();) {
      Transfer* t = it->second;
      auto next = std::next(it);
      if (!t->finalHead && t->requestSentAt && now - *t->requestSentAt > t->headerLimit) {
        t->ownError = Error::timeout("timeout awaiting response headers");
        drop(it);
      }
      it = next;
    }
  }

  void run() {
    for (;;) {
      takeQueued();
      int running = 0;
      curl_multi_perform(multi_, &running);
      takeFinished();
      dropLateHeads();
      curl_multi_poll(multi_, nullptr, 0, kTickMs, nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::unordered_map<uint64_t, Transfer*> active_;  // network thread only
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

}  // namespace qv::http
