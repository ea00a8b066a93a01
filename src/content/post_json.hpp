#pragma once
// POST with a JSON body through the download sources: the counterpart of
// GetJSON for the catalogue's hash endpoints. Candidates are tried one after
// another (a POST is not hedged), each attempt bounded to 15 s and its answer
// to 32 MiB.

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"

namespace qv::content {

// Sends `value` as JSON to the URL's candidates in turn and decodes the first
// 200 answer into `out`. Only transport failures count against a host; any
// other status moves on with "%s 返回 HTTP %d". Returns the last error when
// every candidate failed.
Status PostJSON(const Context& ctx, const std::string& url, const nlohmann::ordered_json& value,
                nlohmann::ordered_json& out);

}  // namespace qv::content
