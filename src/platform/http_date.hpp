#pragma once
// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT") for Last-Modified and the
// conditional request headers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::http {

// The IMF-fixdate form of a Unix time, whatever the process locale.
std::string formatHttpDate(int64_t unixSeconds);
// Any of the three date forms HTTP allows; nothing when unreadable.
std::optional<int64_t> parseHttpDate(std::string_view text);

}  // namespace qv::http
