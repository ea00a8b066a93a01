#include "platform/http_client_curl.hpp"

#include <cstdlib>
#include <iterator>
#include <utility>

#include "core/text.hpp"
#include "platform/url_parts.hpp"
#include "platform/url_rewrite.hpp"

namespace qv::http::curl {

namespace {

constexpr long kConnectTimeoutMs = 8000;  // TCP connect and TLS handshake
constexpr long kKeepAliveSeconds = 30;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kMaxRedirects = 10;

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

void finish(Transfer* t) {
  std::shared_ptr<DoneSignal> done = t->done;  // t may be gone once posted
  done->post();
}

}  // namespace

CurlClientCore::CurlClientCore() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
}

Result<int> CurlClientCore::stream(const Context& ctx, const Request& req, const Sink& sink) {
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
  t.done = newDoneSignal();
  std::string url = endpointRewrite()->apply(req.url);
  configure(t, req, url);

  t.id = nextId_.fetch_add(1) + 1;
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

void CurlClientCore::configure(Transfer& t, const Request& req, const std::string& url) {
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
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlClientCore::onBody);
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

// Every body piece passes the same checks before its sink may see it: the
// head goes first, a piece refused earlier ends the transfer, and the
// policy's cap holds.
size_t CurlClientCore::onBody(char* data, size_t size, size_t n, void* user) {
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
  t->client->deliverBody(t, std::string_view(data, len));
  return t->sinkError ? CURL_WRITEFUNC_ERROR : len;
}

void CurlClientCore::deliverBody(Transfer* t, std::string_view piece) {
  t->received += static_cast<int64_t>(piece.size());
  if (auto st = t->sink->body(piece); !st) t->sinkError = std::move(st.error());
}

void CurlClientCore::takeQueued() {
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
    it->second->dropped = true;
    drop(it);
  }
}

bool CurlClientCore::queued() {
  std::lock_guard lock(mu_);
  return !adds_.empty() || !cancels_.empty();
}

void CurlClientCore::takeFinished() {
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

void CurlClientCore::drop(uint64_t id) {
  // By id: a transfer that curl has just ended may already be gone.
  if (auto it = active_.find(id); it != active_.end()) drop(it);
}

void CurlClientCore::drop(std::unordered_map<uint64_t, Transfer*>::iterator it) {
  Transfer* t = it->second;
  active_.erase(it);
  curl_multi_remove_handle(multi_, t->easy);
  finish(t);
}

void CurlClientCore::dropLateHeads(Clock::time_point now) {
  for (auto it = active_.begin(); it != active_.end();) {
    auto next = std::next(it);
    Transfer* t = it->second;
    if (!t->finalHead && t->requestSentAt && now - *t->requestSentAt > t->headerLimit) {
      t->ownError = Error::timeout("timeout awaiting response headers");
      drop(it);
    }
    it = next;
  }
}

}  // namespace qv::http::curl
