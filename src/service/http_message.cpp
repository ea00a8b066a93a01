/*
 * Gives endpoints their lookups on a request and their ways to fill in an answer. Header names
 * match in any ASCII letter case, query names exactly, and the first match in list order wins. The
 * answer builders at the end set status, body and Content-Type together.
 */
#include "service/http_message.hpp"

#include "core/json_text.hpp"

namespace qv {

namespace {

// Folds A to Z without consulting the locale: "Host" equals "HOST", while bytes outside ASCII must
// be identical.
bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The pointer refers into `fields`, so it lasts until that list changes. Null tells an absent
// field from one that is present but empty.
const std::string* findField(const HttpFields& fields, std::string_view name, bool anyCase) {
  for (const auto& [k, v] : fields) {
    if (anyCase ? sameLetters(k, name) : k == name) return &v;
  }
  return nullptr;
}

}  // namespace

std::string_view HttpRequest::header(std::string_view name) const {
  const std::string* v = findField(headers, name, true);
  return v ? std::string_view(*v) : std::string_view();
}

bool HttpRequest::hasHeader(std::string_view name) const {
  return findField(headers, name, true) != nullptr;
}

std::string HttpRequest::param(std::string_view name) const {
  const std::string* v = findField(query, name, false);
  return v ? *v : std::string();
}

bool HttpRequest::hasParam(std::string_view name) const {
  return findField(query, name, false) != nullptr;
}

// Old entries go first, so setting "content-type" over "Content-Type" leaves a single header, now
// last in the list.
void HttpResponse::set(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return sameLetters(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

std::string_view HttpResponse::get(std::string_view name) const {
  const std::string* v = findField(headers, name, true);
  return v ? std::string_view(*v) : std::string_view();
}

void HttpResponse::content(std::string bytes, std::string type) {
  body = std::move(bytes);
  set("Content-Type", std::move(type));
}

void setPlain(HttpResponse& res, int status, std::string text) {
  res.status = status;
  res.content(std::move(text), "text/plain; charset=utf-8");
}

// `member` becomes the sole key of the object, so a caller picks "result" or "error" here and the
// status separately.
void setEnvelope(HttpResponse& res, int status, const char* member, const json& value) {
  json body = json::object();
  body[member] = value;
  res.status = status;
  res.content(encodeJSON(body) + "\n", "application/json");
}

}  // namespace qv
