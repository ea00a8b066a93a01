/*
 * Decides how an HTTP request is answered and gives the engine one routing function. From the head
 * alone, route checks Host, lets paths outside /api/ through to the page, then demands the token
 * before it picks a table endpoint, the upload, the event stream or a named RPC method. The chosen
 * handler runs later with the whole request. The endpoint map is filled during construction and
 * only read afterwards, while start stores the bound port that the Host check compares against.
 */
#include "service/http_server.hpp"

#include <atomic>
#include <chrono>
#include <map>

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "service/app.hpp"
#include "service/http_engine.hpp"
#include "service/page.hpp"
#include "service/pictures.hpp"
#include "service/upload.hpp"
#include "service/world_methods.hpp"

namespace qv {

namespace {

constexpr size_t kMaxBody = 1 << 20;
constexpr auto kPingEvery = std::chrono::seconds(20);

bool sameLetters(std::string_view a, std::string_view b) { return text::equalsIgnoreCase(a, b); }

HttpResponse forbidden() {
  HttpResponse res;
  setPlain(res, 403, "forbidden\n");
  return res;
}

HttpResponse envelopeTooLarge() {
  HttpResponse res;
  setEnvelope(res, 413, "error", "请求体过大");
  return res;
}

// The event stream of one page: a greeting, the events as they come, and a
// ping every 20 s so a dead connection is noticed.
class EventStreamSource : public StreamSource {
 public:
  EventStreamSource(App& app, std::shared_ptr<EventQueue> queue)
      : app_(app), queue_(std::move(queue)) {}

  void attach(std::function<void()> wake) override { queue_->setOnReady(std::move(wake)); }

  Pull pull(std::string& out, std::chrono::steady_clock::time_point& wakeBy) override {
    auto now = std::chrono::steady_clock::now();
    // The greeting goes out before the closed check, so a new stream sends something at once, and
    // the ping clock starts here.
    if (!greeted_) {
      greeted_ = true;
      nextPing_ = now + kPingEvery;
      out = ": hi\n\n";
      return Pull::Data;
    }
    if (queue_->closed() || app_.stopping()) return Pull::End;
    // A zero wait, because an empty queue is reported as Later instead of holding up the caller.
    auto events = queue_->takeAll(std::chrono::milliseconds(0));
    for (const auto& ev : events) {
      out += "data: ";
      out += *ev;
      out += "\n\n";
    }
    if (!out.empty()) return Pull::Data;
    // Reached only when there were no events to send. After a greeting at second 0 and then
    // silence, the first ping is due at second 20.
    if (now >= nextPing_) {
      nextPing_ = now + kPingEvery;
      out = ": ping\n\n";
      return Pull::Data;
    }
    // New events are announced through the wake function; this deadline is for silence, when
    // nothing else would have the source asked again.
    wakeBy = nextPing_;
    return Pull::Later;
  }

  void finished() override {
    // The callback is dropped before unsubscribing, so the queue no longer holds the wake function
    // of a stream that has ended.
    queue_->setOnReady(nullptr);
    app_.unsubscribe(queue_);
  }

 private:
  App& app_;
  std::shared_ptr<EventQueue> queue_;
  bool greeted_ = false;
  std::chrono::steady_clock::time_point nextPing_;
};

}  // namespace

struct HttpServer::Impl {
  App& app;
  std::atomic<int> port{-1};
  std::map<std::string, Endpoint, std::less<>> endpoints;
  // Declared last: it is built after the members its routing callback reads, and destroyed before
  // them.
  HttpEngine engine;

  explicit Impl(App& a)
      : app(a), engine([this](const HttpRequest& head) { return route(head); }, a.root()) {
    for (auto table : {pictureEndpoints(app), worldEndpoints(app)}) {
      // emplace keeps the first entry for a path, so a picture endpoint would win over a world
      // endpoint with the same path.
      for (auto& e : table) endpoints.emplace(e.path, std::move(e));
    }
  }

  // A page reached under another name (DNS rebinding) is not ours to serve.
  bool hostAllowed(std::string_view host) const {
    // With port 8080 bound, "localhost:8080" passes, but "localhost" alone or with another port
    // does not. Until start stores the port, the suffix is ":-1".
    std::string suffix = ":" + std::to_string(port.load());
    if (!host.ends_with(suffix)) return false;
    host.remove_suffix(suffix.size());
    return host == "127.0.0.1" || sameLetters(host, "localhost");
  }

  // The X-Token header exactly as sent, else the t query parameter (decoded).
  bool authed(const HttpRequest& req) const {
    return app.authed(req.header("X-Token"), req.param("t"));
  }

  // Decided from the head alone, before any body is read.
  HttpRoute route(const HttpRequest& head) {
    HttpRoute r;
    if (!hostAllowed(head.header("Host"))) {
      r.refusal = forbidden();
      return r;
    }
    // Placed before the token check, so the page itself loads without a token; everything under
    // /api/ needs one.
    if (!head.path.starts_with("/api/")) {
      r.run = HttpRoute::Run::Here;
      r.handle = [this](const HttpRequest& req, HttpResponse& res) {
        servePage(req, res, app.store().Get().Theme);
      };
      return r;
    }
    if (!authed(head)) {
      r.refusal = forbidden();
      return r;
    }
    // Oversized bodies on the routes filled into `r` below get the JSON envelope. The upload
    // returns a route of its own instead.
    r.tooLarge = envelopeTooLarge();
    if (auto it = endpoints.find(head.path); it != endpoints.end()) {
      r.bodyCap = it->second.bodyCap;
      r.handle = it->second.handle;
      return r;
    }
    if (head.path == "/api/upload") {
      if (head.method != "POST") {
        r.refusal = forbidden();
        return r;
      }
      return uploadRoute(app);
    }
    if (head.path == "/api/events") {
      r.bodyCap = kMaxBody;
      r.run = HttpRoute::Run::Here;
      // The subscription is made when the handler runs, not while routing, so a request turned
      // away earlier leaves none behind.
      r.handle = [this](const HttpRequest&, HttpResponse& res) {
        res.set("Cache-Control", "no-cache");
        res.set("Content-Type", "text/event-stream");
        res.stream = std::make_shared<EventStreamSource>(app, app.subscribe());
      };
      return r;
    }
    if (head.method != "POST") {
      r.refusal = forbidden();
      return r;
    }
    r.bodyCap = kMaxBody;
    r.handle = [this](const HttpRequest& req, HttpResponse& res) { rpc(req, res); };
    return r;
  }

  void rpc(const HttpRequest& req, HttpResponse& res) {
    // "/api/versions" gives "versions", the key under which the method tables register a handler.
    std::string name = req.path.substr(std::string_view("/api/").size());
    const Handler* handler = app.route(name);
    if (!handler) return setEnvelope(res, 404, "error", "未知方法 " + name);

    std::string_view body = req.body.empty() ? std::string_view("{}") : req.body;
    // Parsed here only to reject anything but an object; the handler receives the text itself and
    // decodes it again. An empty body counts as {}.
    if (json parsed = parseJSON(body); parsed.is_discarded() || !parsed.is_object())
      return setEnvelope(res, 400, "error", "请求格式错误");

    Result<json> result = [&]() -> Result<json> {
      // The last line of defence: a throwing library inside a method must not
      // take the service down.
      try {
        return (*handler)(req.ctx, body);
      } catch (const std::exception& e) {
        return fail(std::string("内部错误：") + e.what());
      }
    }();
    if (!result) return setEnvelope(res, 400, "error", result.error().text());
    setEnvelope(res, 200, "result", *result);
  }
};

HttpServer::HttpServer(App& app) : impl_(std::make_unique<Impl>(app)) {}

// Stops the engine while Impl is still whole, because running handlers use the app and members of
// Impl.
HttpServer::~HttpServer() { impl_->engine.stop(); }

Result<std::string> HttpServer::start(const std::string& address) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return fail("无效的监听地址 " + address);
  std::string host = address.substr(0, colon);
  int port = std::atoi(address.c_str() + colon + 1);
  int bound = QV_TRY(impl_->engine.start(host, port));
  impl_->port = bound;
  return host + ":" + std::to_string(bound);
}

}  // namespace qv
