#pragma once
// The QUILLAVEN_ENDPOINTS rewrite: the environment variable names a JSON file
// whose single object maps URL prefixes to replacements, for example
//   { "https://piston-meta.mojang.com/": "http://127.0.0.1:8301/meta/" }
// The HTTP client applies it to every outgoing URL as its last step, after the
// download sources have been chosen, so the whole launcher can run against
// loopback fakes while host statistics and messages still name the real hosts.
// The longest matching prefix wins; a URL that matches none goes out as it is.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qv::http {

class UrlRewrite {
 public:
  UrlRewrite() = default;
  // Parses the JSON text: one object of string prefix to string replacement.
  static Result<UrlRewrite> parse(std::string_view jsonText);

  std::string apply(std::string_view url) const;
  bool empty() const { return rules_.empty(); }
  size_t size() const { return rules_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> rules_;  // longest prefix first
};

// The rewrite in force: the one named by QUILLAVEN_ENDPOINTS, read on first
// use. When it is active (or the file is unusable) one note goes to standard
// error.
std::shared_ptr<const UrlRewrite> endpointRewrite();
// Replaces the rewrite in force for the rest of the process (tests and tools
// that start their fakes before the first request).
void setEndpointRewrite(UrlRewrite rewrite);

}  // namespace qv::http
