#include "service/http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "core/json_text.hpp"
#include "service/app.hpp"
#include "service/page.hpp"
#include "service/pictures.hpp"
#include "service/upload.hpp"
#include "service/world_methods.hpp"
#include "web_assets.hpp"

namespace qv {

namespace {

constexpr size_t kMaxBody = 1 << 20;
constexpr auto kPingEvery = std::chrono::seconds(20);

// Every connection gets its own thread: event streams stay open for the life
// of the page, so a pool sized by core count would soon be exhausted.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mu_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
  }

  void shutdown() override {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
};

std::string contentTypeFor(const std::string& path) {
  auto dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

void writeEnvelope(httplib::Response& res, int status, const char* member, const json& value) {
  json body = json::object();
  body[member] = value;
  res.status = status;
  res.set_content(encodeJSON(body) + "\n", "application/json");
}

}  // namespace

struct HttpServer::Impl {
  App& app;
  httplib::Server server;
  std::thread thread;
  int listenSocket = -1;

  explicit Impl(App& a) : app(a) {
    server.new_task_queue = [] { return new ThreadPerConnection(); };
    // A page may leave the event stream unread for a while; do not cut it.
    server.set_write_timeout(std::chrono::hours(1));
    server.set_keep_alive_max_count(1000);
    server.set_tcp_nodelay(true);
    // The HTTP library listens with a queue of only five pending connections;
    // a page opening many requests at once would see some refused or stalled.
    // Keep the listening socket so start() can lengthen that queue.
    server.set_socket_options([this](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
      if (listenSocket < 0) listenSocket = static_cast<int>(sock);
    });
    // Room for a dropped modpack (cut at kMaxUpload) and a little over, so a
    // slightly larger file is cut and refused as broken rather than cut off
    // without an answer. RPC bodies are read through a reader that keeps at
    // most kMaxBody.
    server.set_payload_max_length(static_cast<size_t>(kMaxUpload) + (64ull << 20));
    // Protected paths are refused before their body is read, so a caller
    // without the token cannot make the service take in megabytes.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!req.path.starts_with("/api/") || authed(req))
        return httplib::Server::HandlerResponse::Unhandled;
      forbidden(res);
      // The unread body must not be taken for the next request.
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    });
    server.Post("/api/upload", [this](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
      serveUpload(app, authed(req), req, res, reader);
    });
    addPictureEndpoints(server, app);

    addWorldEndpoints(server, app);
    server.Get("/api/events",
               [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
    server.Post("/api/events",
                [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
    auto rpcHandler = [this](const httplib::Request& req, httplib::Response& res) {
      rpc(req, res, req.body);
    };
    // Requests with a body: only its first kMaxBody bytes are kept.
    server.Post(R"(/api/.*)", [this](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& read) {
      std::string body;
      read([&](const char* data, size_t len) {
        body.append(data, std::min(len, kMaxBody - body.size()));
        return true;
      });
      if (req.path == "/api/events") return events(req, res);
      rpc(req, res, body);
    });
    server.Post(R"(/api/.*)", rpcHandler);
    server.Get(R"(/api/.*)", rpcHandler);
    server.Put(R"(/api/.*)", rpcHandler);
    server.Delete(R"(/api/.*)", rpcHandler);
    server.Patch(R"(/api/.*)", rpcHandler);
    server.Options(R"(/api/.*)", rpcHandler);
    auto staticHandler = [this](const httplib::Request& req, httplib::Response& res) {
      page(req, res);
    };
    server.Get(R"(/.*)", staticHandler);
    server.Post(R"(/.*)", staticHandler);
  }

  bool authed(const httplib::Request& req) const {
    std::string header = req.get_header_value("X-Token");
    std::string query = req.has_param("t") ? req.get_param_value("t") : std::string();
    return app.authed(header, query);
  }

  static void forbidden(httplib::Response& res) {
    res.status = 403;
    res.set_content("forbidden\n", "text/plain; charset=utf-8");
  }

  void page(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    if (req.path == "/" || req.path == "/index.html") {
      auto html = web::asset("index.html");
      if (!html) {
        res.status = 404;
        return;
      }
      res.set_content(injectTheme(*html, app.store().Get().Theme), "text/html; charset=utf-8");
      return;
    }
    std::string rel = req.path.substr(1);
    auto file = rel.find("..") == std::string::npos ? web::asset(rel) : std::nullopt;
    if (!file) {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_content(std::string(*file), contentTypeFor(rel));
  }

  void rpc(const httplib::Request& req, httplib::Response& res, std::string_view body) {
    if (!authed(req) || req.method != "POST") return forbidden(res);
    std::string name = req.path.substr(std::string_view("/api/").size());
    const Handler* handler = app.route(name);
    if (!handler) return writeEnvelope(res, 404, "error", "未知方法 " + name);

    if (body.size() > kMaxBody) body = body.substr(0, kMaxBody);
    if (body.empty()) body = "{}";

    Result<json> result = [&]() -> Result<json> {
      // The last line of defence: a throwing library inside a method must not
      // take the service down.
      try {
        return (*handler)(app.root(), body);
      } catch (const std::exception& e) {
        return fail(std::string("内部错误：") + e.what());
      }
    }();
    if (!result) return writeEnvelope(res, 400, "error", result.error().text());
    writeEnvelope(res, 200, "result", *result);
  }

  void events(const httplib::Request& req, httplib::Response& res) {
    if (!authed(req)) return forbidden(res);
    res.set_header("Cache-Control", "no-cache");
    auto queue = app.subscribe();
    struct StreamState {
      bool greeted = false;
      std::chrono::steady_clock::time_point nextPing;
    };
    auto state = std::make_shared<StreamState>();
    App* appPtr = &app;
    res.set_chunked_content_provider(
        "text/event-stream",
        [queue, state, appPtr](size_t, httplib::DataSink& sink) {
          if (!state->greeted) {
            state->greeted = true;
            state->nextPing = std::chrono::steady_clock::now() + kPingEvery;
            return sink.write(": hi\n\n", 6);
          }
          if (queue->closed() || appPtr->stopping()) return false;
          auto now = std::chrono::steady_clock::now();
          if (now >= state->nextPing) {
            state->nextPing = now + kPingEvery;
            return sink.write(": ping\n\n", 8);
          }
          auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(state->nextPing - now);
          auto events = queue->takeAll(std::min(wait, std::chrono::milliseconds(1000)));
          if (events.empty()) return !queue->closed();
          std::string out;
          for (const auto& ev : events) {
            out += "data: ";
            out += *ev;
            out += "\n\n";
          }
          return sink.write(out.data(), out.size());
        },
        [queue, appPtr](bool) { appPtr->unsubscribe(queue); });
  }
};

HttpServer::HttpServer(App& app) : impl_(std::make_unique<Impl>(app)) {}

HttpServer::~HttpServer() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::string> HttpServer::start(const std::string& address) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return fail("无效的监听地址 " + address);
  std::string host = address.substr(0, colon);
  int port = std::atoi(address.c_str() + colon + 1);
  if (port == 0) {
    port = impl_->server.bind_to_any_port(host);
    if (port < 0) return fail("listen tcp " + address + ": 无法监听");
  } else if (!impl_->server.bind_to_port(host, port)) {
    return fail("listen tcp " + address + ": 无法监听");
  }
  if (impl_->listenSocket >= 0) ::listen(impl_->listenSocket, SOMAXCONN);
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  return host + ":" + std::to_string(port);
}

}  // namespace qv
