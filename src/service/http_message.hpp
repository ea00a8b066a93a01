#pragma once
// The service's own view of an HTTP exchange, so the endpoints never see the
// server library: a request (already bounded and decoded), the answer, and the
// two ways a body may stream (a body sink for uploads, a source for the event
// stream).

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"

namespace qv {

using json = nlohmann::ordered_json;
using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string path;    // decoded
  HttpFields query;    // decoded names and values, in order
  HttpFields headers;  // names and values exactly as sent
  std::string body;    // for routes that take their body in memory
  // Ends when the client goes away or the service stops.
  Context ctx = Context::background();

  // The first header of the name (any letter case); empty when absent.
  std::string_view header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // The first query parameter of the name (exact); empty when absent.
  std::string param(std::string_view name) const;
  bool hasParam(std::string_view name) const;
};

// A body written while the connection is open, such as the event stream.
class StreamSource {
 public:
  enum class Pull { Data, Later, End };
  virtual ~StreamSource() = default;
  // Appends what is ready to `out` (Data). Later: nothing now; the source is
  // asked again once `wake` (handed over by `attach`) runs or `wakeBy` passes.
  virtual Pull pull(std::string& out, std::chrono::steady_clock::time_point& wakeBy) = 0;
  // Called once before the first pull with the function that has this
  // source asked again; it may be called from any thread, at any time.
  virtual void attach(std::function<void()> wake) = 0;
  // Called once when the stream ends, for whatever reason.
  virtual void finished() {}
};

struct HttpResponse {
  int status = 200;
  HttpFields headers;
  std::string body;
  std::shared_ptr<StreamSource> stream;  // when set, sent instead of body

  // Replaces every header of the name.
  void set(std::string_view name, std::string value);
  std::string_view get(std::string_view name) const;
  void content(std::string bytes, std::string type);
};

// Takes an upload's body as it arrives, instead of holding it in memory.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // False stops the upload: the connection closes without an answer.
  virtual bool take(std::string_view piece) = 0;
  // The whole body has arrived.
  virtual void finish(const HttpRequest& req, HttpResponse& res) = 0;
};

// What the server does with a request, decided from its head alone.
struct HttpRoute {
  // Quick work runs on the server's own thread; anything that may take long
  // (disk, network, a method) on a worker while the connection waits.
  enum class Run { Here, Worker };
  // Set: answered from the head, the body never read, the connection closed.
  std::optional<HttpResponse> refusal;
  // The largest body taken; a longer one is refused with 413 before the
  // handler runs (or, when it was not announced, the connection is closed).
  size_t bodyCap = 0;
  // The 413 answer; a plain text one when not set.
  std::optional<HttpResponse> tooLarge;
  Run run = Run::Worker;
  std::function<void(const HttpRequest&, HttpResponse&)> handle;
  // Set instead of handle for a body that streams to its consumer. Returns
  // nullptr with `failure` filled when the sink cannot be made.
  std::function<std::unique_ptr<BodySink>(const HttpRequest&, HttpResponse& failure)> sink;
};

using HttpRouter = std::function<HttpRoute(const HttpRequest& head)>;

// An exact path under /api/ with its handler (run on a worker, the token
// already checked) and the largest body it takes.
struct Endpoint {
  std::string path;
  size_t bodyCap = 0;
  std::function<void(const HttpRequest&, HttpResponse&)> handle;
};

// Small answers used all over the endpoints: a text as given, and the RPC
// envelope {"result": value} or {"error": text} that the page's caller reads.
void setPlain(HttpResponse& res, int status, std::string text);
void setEnvelope(HttpResponse& res, int status, const char* member, const json& value);

}  // namespace qv
