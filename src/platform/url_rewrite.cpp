/*
 * Maps URL prefixes to replacements and holds one such map for the whole process. The parser turns
 * a JSON object into rules ordered by falling prefix length, and apply relies on that order to
 * stop at its first match. The shared map is built from the environment on the first call that
 * reaches it, whether that call reads or replaces it. Readers get a shared pointer to a constant
 * map, so one taken before a replacement stays valid and unchanged.
 */
#include "platform/url_rewrite.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

namespace qv::http {

Result<UrlRewrite> UrlRewrite::parse(std::string_view jsonText) {
  nlohmann::json doc = nlohmann::json::parse(jsonText, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("地址替换文件不是 JSON 对象");
  UrlRewrite r;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!it.value().is_string()) return fail("地址替换文件中 " + it.key() + " 的值不是字符串");
    // An empty prefix would match every URL, so it is dropped.
    if (it.key().empty()) continue;
    r.rules_.emplace_back(it.key(), it.value().get<std::string>());
  }
  // With prefixes "ab" and "abc", the text "abcd" has to meet "abc" first, or the shorter rule
  // would claim it.
  std::stable_sort(r.rules_.begin(), r.rules_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return r;
}

std::string UrlRewrite::apply(std::string_view url) const {
  for (const auto& [prefix, replacement] : rules_) {
    if (url.starts_with(prefix)) return replacement + std::string(url.substr(prefix.size()));
  }
  return std::string(url);
}

namespace {

UrlRewrite fromEnvironment() {
  const char* file = std::getenv("QUILLAVEN_ENDPOINTS");
  if (!file || !*file) return UrlRewrite();
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A failed open shows here; an empty file passes and is refused by parse instead.
  if (!in) {
    std::fprintf(stderr, "[Quillaven] QUILLAVEN_ENDPOINTS: 无法读取 %s，不替换地址\n", file);
    return UrlRewrite();
  }
  auto parsed = UrlRewrite::parse(text.str());
  if (!parsed) {
    std::fprintf(stderr, "[Quillaven] QUILLAVEN_ENDPOINTS: %s：%s，不替换地址\n", file,
                 parsed.error().text().c_str());
    return UrlRewrite();
  }
  std::fprintf(stderr, "[Quillaven] QUILLAVEN_ENDPOINTS: 按 %s 替换 %zu 个地址前缀\n", file,
               parsed->size());
  return *parsed;
}

// A mutex rather than std::atomic<std::shared_ptr>: GCC 12's atomic load
// releases its internal lock with relaxed order, so a store could race with
// a load still reading the pointer.
struct Current {
  std::mutex mu;
  std::shared_ptr<const UrlRewrite> rewrite = std::make_shared<const UrlRewrite>(fromEnvironment());
};

Current& current() {
  static Current c;
  return c;
}

}  // namespace

std::shared_ptr<const UrlRewrite> endpointRewrite() {
  std::lock_guard lock(current().mu);
  return current().rewrite;
}

void setEndpointRewrite(UrlRewrite rewrite) {
  // Allocated before the lock is taken, so readers are not held up by it.
  auto next = std::make_shared<const UrlRewrite>(std::move(rewrite));
  std::lock_guard lock(current().mu);
  current().rewrite = std::move(next);
}

}  // namespace qv::http
