#include "service/http_engine.hpp"

#include <microhttpd.h>

#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "platform/file_limit.hpp"
#include "platform/listen_address.hpp"
#include "service/client_watch.hpp"
#include "service/worker_pool.hpp"

namespace qv {

namespace {

// Room for the longest request line and header section the limits allow,
// plus the library's own records of them; a request that does not fit is
// refused by the library itself. Pages are touched only as bytes arrive, so
// an idle connection costs far less than this.
constexpr size_t kConnectionMemory = 128 << 10;
constexpr unsigned kListenBacklog = 1024;
constexpr size_t kStreamBlock = 16 << 10;
constexpr unsigned kStreamIdleSeconds = 3600;

intptr_t socketOf(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info ? static_cast<intptr_t>(info->connect_fd) : -1;
}

MHD_Result collectField(void* cls, MHD_ValueKind, const char* key, size_t keySize,
                        const char* value, size_t valueSize) {
  auto* fields = static_cast<HttpFields*>(cls);
  fields->emplace_back(std::string(key, keySize),
                       value ? std::string(value, valueSize) : std::string());
  return MHD_YES;
}

}  // namespace

struct StreamState;

// One request on one connection, from its first line to its last byte out.
struct Exchange {
  size_t uriSize = 0;
  bool started = false;
  HttpRequest req;
  HttpRoute route;
  std::unique_ptr<BodySink> sink;
  size_t received = 0;
  Context::CancelFn cancel;
  uint64_t watchId = 0;
  bool running = false;                // a worker has it
  std::optional<HttpResponse> answer;  // the worker's result, sent on resume
};

struct HttpEngine::Impl {
  HttpRouter router;
  HttpLimits limits;
  MHD_Daemon* daemon = nullptr;
  WorkerPool pool;
  ClientWatch watch;
  Context lifetime = Context::background();
  Context::CancelFn endAll;
  std::atomic<size_t> aside{0};

  std::mutex mu;
  bool stopping = false;
  std::set<std::shared_ptr<StreamState>> streams;

  Impl(HttpRouter r, const Context& parent, HttpLimits l) : router(std::move(r)), limits(l) {
    auto [ctx, cancel] = parent.withCancel();
    lifetime = ctx;
    endAll = cancel;
  }

  MHD_Result begin(Exchange& ex, MHD_Connection* c, const char* url, const char* method,
                   const char* version);
  MHD_Result takeBody(Exchange& ex, const char* data, size_t* size);
  MHD_Result complete(Exchange& ex, MHD_Connection* c);
  MHD_Result send(Exchange& ex, MHD_Connection* c, HttpResponse& res);
  MHD_Result refuse(MHD_Connection* c, HttpResponse res);
  void runOnWorker(Exchange& ex, MHD_Connection* c);
};

// An event stream's side of the connection: the source, and whether the
// connection is set aside waiting for it.
struct StreamState {
  HttpEngine::Impl* impl = nullptr;
  MHD_Connection* conn = nullptr;
  std::shared_ptr<StreamSource> source;
  Context ctx = Context::background();
  Context::CancelFn cancel;
  intptr_t socket = -1;
  std::string pending;
  size_t offset = 0;

  std::mutex mu;
  bool suspended = false;
  bool wakePending = false;
  uint64_t watchId = 0;

  void wake() {
    std::lock_guard lock(mu);
    if (!suspended) {
      wakePending = true;
      return;
    }
    suspended = false;
    impl->watch.remove(watchId);
    --impl->aside;
    MHD_resume_connection(conn);
  }
};

namespace {

ssize_t readStream(void* cls, uint64_t, char* buf, size_t max) {
  auto& st = **static_cast<std::shared_ptr<StreamState>*>(cls);
  auto give = [&]() -> ssize_t {
    size_t n = std::min(max, st.pending.size() - st.offset);
    std::memcpy(buf, st.pending.data() + st.offset, n);
    st.offset += n;
    return static_cast<ssize_t>(n);
  };
  if (st.offset < st.pending.size()) return give();
  st.pending.clear();
  st.offset = 0;
  // Returning nothing without setting the connection aside would leave it
  // waiting for a socket event that never comes, so a wake that arrives
  // while the source is asked means "ask again" right here.
  for (;;) {
    if (st.ctx.done()) return MHD_CONTENT_READER_END_OF_STREAM;
    {
      std::lock_guard lock(st.mu);
      st.wakePending = false;
    }
    auto wakeBy = std::chrono::steady_clock::now() + std::chrono::hours(1);
    auto pull = st.source->pull(st.pending, wakeBy);
    if (pull == StreamSource::Pull::End) return MHD_CONTENT_READER_END_OF_STREAM;
    if (!st.pending.empty()) return give();

    // Nothing to say: set the connection aside until the source wakes it,
    // its time comes or the client hangs up.
    std::lock_guard lock(st.mu);
    if (st.wakePending) continue;
    st.suspended = true;
    ++st.impl->aside;
    MHD_suspend_connection(st.conn);
    std::weak_ptr<StreamState> weak = *static_cast<std::shared_ptr<StreamState>*>(cls);
    st.watchId = st.impl->watch.add(st.socket, wakeBy, [weak](ClientWatch::Why why) {
      auto s = weak.lock();
      if (!s) return;
      if (why == ClientWatch::Why::HungUp) s->cancel();
      s->wake();
    });
    return 0;
  }
}

void freeStream(void* cls) {
  auto* holder = static_cast<std::shared_ptr<StreamState>*>(cls);
  auto st = *holder;
  delete holder;
  st->source->finished();
  std::lock_guard lock(st->impl->mu);
  st->impl->streams.erase(st);
}

void* onUri(void*, const char* uri, MHD_Connection*) {
  auto* ex = new Exchange;
  ex->uriSize = std::strlen(uri);
  return ex;
}

void onCompleted(void*, MHD_Connection*, void** cls, MHD_RequestTerminationCode) {
  auto* ex = static_cast<Exchange*>(*cls);
  if (!ex) return;
  if (ex->cancel) ex->cancel();
  delete ex;
  *cls = nullptr;
}

MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method,
                     const char* version, const char* upload, size_t* uploadSize, void** exCls) {
  auto& impl = *static_cast<HttpEngine::Impl*>(cls);
  auto* ex = static_cast<Exchange*>(*exCls);
  if (!ex) {
    ex = new Exchange;
    ex->uriSize = std::strlen(url);
    *exCls = ex;
  }
  if (!ex->started) return impl.begin(*ex, c, url, method, version);
  if (*uploadSize > 0) return impl.takeBody(*ex, upload, uploadSize);
  return impl.complete(*ex, c);
}

HttpResponse tooLarge(const HttpRoute& route) {
  if (route.tooLarge) return *route.tooLarge;
  HttpResponse res;
  setPlain(res, 413, "请求体过大\n");
  return res;
}

}  // namespace

MHD_Result HttpEngine::Impl::refuse(MHD_Connection* c, HttpResponse res) {
  // The body (if any) stays unread, so the connection cannot carry another
  // request: whatever follows on it is never parsed.
  res.set("Connection", "close");
  res.stream.reset();
  Exchange none;
  return send(none, c, res);
}

MHD_Result HttpEngine::Impl::begin(Exchange& ex, MHD_Connection* c, const char* url,
                                   const char* method, const char* version) {
  ex.started = true;
  HttpResponse res;
  const size_t requestLine = std::strlen(method) + 1 + ex.uriSize + 1 + std::strlen(version) + 2;
  if (requestLine > limits.requestLine) {
    setPlain(res, 414, "请求行过长\n");
    return refuse(c, std::move(res));
  }
  HttpRequest& req = ex.req;
  MHD_get_connection_values_n(c, MHD_HEADER_KIND, collectField, &req.headers);
  // What the library reports against what arrived: each line as "name:
  // value". More bytes arrived than were reported when a value held a NUL
  // (the library ends it there) or odd spacing; such a head is refused rather
  // than read differently from how it was sent.
  size_t reported = requestLine + 2;
  for (const auto& [k, v] : req.headers) reported += k.size() + 2 + v.size() + 2;
  const MHD_ConnectionInfo* head =
      MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  size_t arrived = head ? head->header_size : reported;
  if (std::max(arrived, reported) - requestLine > limits.headerSection) {
    setPlain(res, 431, "请求头过长\n");
    return refuse(c, std::move(res));
  }
  if (arrived > reported) {
    setPlain(res, 400, "请求头格式错误\n");
    return refuse(c, std::move(res));
  }
  MHD_get_connection_values_n(c, MHD_GET_ARGUMENT_KIND, collectField, &req.query);
  req.method = method;
  req.path = url;
  auto [ctx, cancel] = lifetime.withCancel();
  req.ctx = ctx;
  ex.cancel = cancel;
  {
    std::lock_guard lock(mu);
    if (stopping) {
      setPlain(res, 503, "服务正在停止\n");
      return refuse(c, std::move(res));
    }
  }

  ex.route = router(req);
  if (ex.route.refusal) return refuse(c, std::move(*ex.route.refusal));
  if (req.hasHeader("Content-Length")) {
    std::string_view text = req.header("Content-Length");
    uint64_t announced = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), announced);
    if (ec != std::errc() || end != text.data() + text.size() || announced > ex.route.bodyCap)
      return refuse(c, tooLarge(ex.route));
  }
  if (ex.route.sink) {
    HttpResponse failure;
    ex.sink = ex.route.sink(req, failure);
    if (!ex.sink) return refuse(c, std::move(failure));
  }
  return MHD_YES;
}

MHD_Result HttpEngine::Impl::takeBody(Exchange& ex, const char* data, size_t* size) {
  size_t n = *size;
  *size = 0;
  ex.received += n;
  // Only a body that did not announce its length (chunked) gets here past
  // its cap; no answer can be queued mid-body, so the connection closes.
  if (ex.received > ex.route.bodyCap) return MHD_NO;
  if (ex.sink) return ex.sink->take(std::string_view(data, n)) ? MHD_YES : MHD_NO;
  ex.req.body.append(data, n);
  return MHD_YES;
}

MHD_Result HttpEngine::Impl::complete(Exchange& ex, MHD_Connection* c) {
  if (ex.answer) {
    HttpResponse res = std::move(*ex.answer);
    ex.answer.reset();
    return send(ex, c, res);
  }
  if (ex.running) return MHD_YES;
  HttpResponse res;
  if (ex.sink) {
    ex.sink->finish(ex.req, res);
    ex.sink.reset();
    return send(ex, c, res);
  }
  if (ex.route.run == HttpRoute::Run::Here) {
    if (ex.route.handle) ex.route.handle(ex.req, res);
    return send(ex, c, res);
  }
  std::lock_guard lock(mu);
  if (stopping) {
    setPlain(res, 503, "服务正在停止\n");
    return send(ex, c, res);
  }
  runOnWorker(ex, c);
  return MHD_YES;
}

void HttpEngine::Impl::runOnWorker(Exchange& ex, MHD_Connection* c) {
  // Set aside before the job is queued: the job may end and resume the
  // connection before this callback returns.
  ex.running = true;
  ++aside;
  MHD_suspend_connection(c);
  ex.watchId =
      watch.add(socketOf(c), std::nullopt, [cancel = ex.cancel](ClientWatch::Why) { cancel(); });
  bool queued = pool.submit([this, &ex, c] {
    HttpResponse res;
    if (ex.req.ctx.done()) {
      setPlain(res, 503, "客户端已离开\n");
    } else {
      try {
        ex.route.handle(ex.req, res);
      } catch (const std::exception& e) {
        res = HttpResponse{};
        setPlain(res, 500, std::string("内部错误：") + e.what() + "\n");
      }
    }
    watch.remove(ex.watchId);
    ex.answer = std::move(res);
    ex.running = false;
    --aside;
    MHD_resume_connection(c);
  });
  if (!queued) {
    watch.remove(ex.watchId);
    HttpResponse res;
    setPlain(res, 503, "服务正在停止\n");
    ex.answer = std::move(res);
    ex.running = false;
    --aside;
    MHD_resume_connection(c);
  }
}

MHD_Result HttpEngine::Impl::send(Exchange& ex, MHD_Connection* c, HttpResponse& res) {
  MHD_Response* r = nullptr;
  if (res.stream) {
    auto st = std::make_shared<StreamState>();
    st->impl = this;
    st->conn = c;
    st->source = std::move(res.stream);
    st->ctx = ex.req.ctx;
    st->cancel = ex.cancel ? ex.cancel : [] {};
    st->socket = socketOf(c);
    {
      std::lock_guard lock(mu);
      streams.insert(st);
    }
    std::weak_ptr<StreamState> weak = st;
    st->source->attach([weak] {
      if (auto s = weak.lock()) s->wake();
    });
    // A page may leave its event stream unread for a while (a hidden
    // window); that is not the idleness the connection time-out is for.
    MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, kStreamIdleSeconds);
    auto* holder = new std::shared_ptr<StreamState>(st);
    r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, readStream, holder,
                                          freeStream);
    if (!r) freeStream(holder);
  } else {
    auto* body = new std::string(std::move(res.body));
    r = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void* p) { delete static_cast<std::string*>(p); }, body);
    if (!r) delete body;
  }
  if (!r) return MHD_NO;
  for (const auto& [name, value] : res.headers)
    MHD_add_response_header(r, name.c_str(), value.c_str());
  MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(res.status), r);
  MHD_destroy_response(r);
  return queued;
}

HttpEngine::HttpEngine(HttpRouter router, const Context& parent, HttpLimits limits)
    : impl_(std::make_unique<Impl>(std::move(router), parent, limits)) {}

HttpEngine::~HttpEngine() { stop(); }

Result<int> HttpEngine::start(const std::string& host, int port) {
  auto address = platform::ipv4Address(host, port);
  if (!address) return fail("无效的监听地址 " + host);
  platform::raiseOpenFileLimit();
  QV_TRY_STATUS(impl_->pool.start(impl_->limits.workers));
  QV_TRY_STATUS(impl_->watch.start());
  impl_->daemon = MHD_start_daemon(
      MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, onRequest,
      impl_.get(), MHD_OPTION_SOCK_ADDR, address->data(), MHD_OPTION_CONNECTION_LIMIT,
      impl_->limits.connections, MHD_OPTION_CONNECTION_TIMEOUT, impl_->limits.idleSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_LISTEN_BACKLOG_SIZE,
      kListenBacklog, MHD_OPTION_URI_LOG_CALLBACK, onUri, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
      onCompleted, nullptr, MHD_OPTION_END);
  if (!impl_->daemon) return fail("listen tcp " + host + ":" + std::to_string(port) + ": 无法监听");
  const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
  return info ? static_cast<int>(info->port) : port;
}

void HttpEngine::stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->stopping = true;
  }
  impl_->endAll();
  // Every job resumes its connection when it ends; then every quiet stream
  // is woken to see its end. The library must not stop with a connection
  // still set aside.
  impl_->pool.stop();
  std::set<std::shared_ptr<StreamState>> streams;
  {
    std::lock_guard lock(impl_->mu);
    streams = impl_->streams;
  }
  for (const auto& st : streams) st->wake();
  impl_->watch.stop();
  if (impl_->daemon) MHD_stop_daemon(impl_->daemon);
  impl_->daemon = nullptr;
}

size_t HttpEngine::setAside() const { return impl_->aside.load(); }

}  // namespace qv
