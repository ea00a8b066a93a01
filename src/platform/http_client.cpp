// The library-independent half of the HTTP client: request builders, form
// encoding and the buffered send on top of stream.

#include "platform/http_client.hpp"

#include <cctype>

#include "core/text.hpp"

namespace qv::http {

Request Request::get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Request Request::postForm(std::string url, const Headers& fields) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  r.body = formEncode(fields);
  return r;
}

Request Request::postJSON(std::string url, std::string json) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.emplace_back("Content-Type", "application/json");
  r.headers.emplace_back("Accept", "application/json");
  r.body = std::move(json);
  return r;
}

// Appends without looking for an earlier entry, so a name that postForm or postJSON already set is
// then sent twice.
Request& Request::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (text::equalsIgnoreCase(k, name)) return v;
  }
  return "";
}

namespace {
// Works byte by byte, so a UTF-8 character becomes one escape per byte. The unsigned type keeps
// bytes from 0x80 up non-negative, as isalnum and the hex index need: 0xE4 gives hex[14] and
// hex[4], "%E4". A space becomes "+", so "x y" turns into "x+y".
void appendEscaped(std::string& out, std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}
}  // namespace

std::string formEncode(const Headers& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    // The "=" of the first field already makes out non-empty, so even a field with empty name and
    // value is followed by a separator.
    if (!out.empty()) out += '&';
    appendEscaped(out, k);
    out += '=';
    appendEscaped(out, v);
  }
  return out;
}

// The callbacks write to these locals from the network thread; this works because stream blocks
// until the transfer has ended. On a transport error the partly filled response is dropped, while
// a 404 still counts as success.
Result<Response> Client::send(const Context& ctx, const Request& req) {
  Response res;
  Sink sink;
  sink.head = [&res](int status, const Headers& headers) -> Status {
    res.status = status;
    res.headers = headers;
    return {};
  };
  sink.body = [&res](std::string_view piece) -> Status {
    res.body.append(piece);
    return {};
  };
  int status = QV_TRY(stream(ctx, req, sink));
  res.status = status;
  return res;
}

}  // namespace qv::http
