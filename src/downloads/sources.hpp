#pragma once
// HTTP access through the two download sources: the official hosts and the
// mirrors (BMCLAPI, and a separate mirror for Modrinth). For a URL the
// official and mirror forms are ordered by the user's choice, a one-time
// speed probe, learned host speeds and host health, then fetched with a
// hedged request: the second starts when the first is slow or fails, and the
// first good answer wins.
//
// Every document fetch of the launcher (version manifest, loader lists,
// runtime manifests, API answers) uses GetBytes or GetJSON; requests with
// other methods or headers use platform/http_client.hpp directly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "downloads/host_stats.hpp"

namespace qv::dl {

class Network;

// --- Fetching documents -----------------------------------------------------

// The body of a 200 answer for the URL, trying its candidates with hedging in
// up to two passes (at most four requests). Waits for the source probe on the
// first download after start.
Result<std::string> GetBytes(const Context& ctx, const std::string& url);
// GetBytes, then JSON decoding into `out`. A fetch error comes back
// unchanged, else the decoder's error.
Status GetJSON(const Context& ctx, const std::string& url, nlohmann::json& out);

// --- Download sources -------------------------------------------------------
// The choice and the probe live in the Network handed down with the context
// (see network.hpp). The three below name the process's own network, for
// callers that run outside the service: tools and benchmarks.

// The user's choice: "auto" (the default), "official" or "bmclapi".
void setSource(std::string source);
std::string currentSource();
// "official" or "bmclapi" once the probe has finished; empty before.
std::string probedSource();

// Runs the context's network's one-time probe of both sources (started by the
// first caller) and waits up to 7 s for it; returns the probed source then.
std::string ProbeSources(const Context& ctx);
// Waits for the probe only when it matters: source "auto" and no result yet.
void ensureProbe(const Context& ctx);

// The mirror form of a URL, from the first row of the mirror table whose
// official prefix it starts with; none for a URL outside the table.
std::optional<std::string> mirrorForm(std::string_view url);
// One or two URLs in the order to try, by what the network has learned.
std::vector<std::string> Candidates(Network& net, const std::string& url);

// The ordering rule of Candidates with every input given: preference by
// source and probe, then the 1.5× speed swap, then sick hosts last.
std::vector<std::string> orderCandidates(const std::string& url, std::string_view source,
                                         std::string_view probed, const HostStats& stats);

// --- Lower pieces, also used by the transfer engine ---------------------------

// One GET with a time limit; the whole body of a 200 answer.
// "%s 返回 HTTP %d" for another status, netErr for a transport failure.
Result<std::string> getOnce(const Context& ctx, const std::string& url,
                            std::chrono::nanoseconds limit);
// The first successful body among the URLs: the next starts after 1.2 s or at
// once when one fails; at most two run at the same time.
Result<std::string> hedgedGet(const Context& ctx, const std::vector<std::string>& urls);

// The host as written in the URL (with its port), or shortURL when none.
std::string host(std::string_view url);
// The URL without its scheme, shortened to 40 bytes, "…", 30 bytes when
// longer than 80 bytes.
std::string shortURL(std::string_view url);
// The message a player reads for a transport failure: "%s 长时间没有数据" or
// "%s 速度过慢" for a watchdog abort, "连接 %s 超时" for a time-out, else
// "无法连接 %s（%s）" with the cause's text cut to 80 bytes.
Error netErr(std::string_view url, const Error& err);

// Transfer errors, recognised by their kind (ErrorKind::Verify, Stalled,
// TooSlow, NoRange); the texts are what a player reads.
extern const std::string_view kErrVerify;   // "校验失败"
extern const std::string_view kErrStalled;  // "长时间没有数据"
extern const std::string_view kErrSlow;     // "速度过慢"
extern const std::string_view kErrNoRange;  // "服务器不支持分段下载"
Error errVerify();
Error errStalled();
Error errSlow();
Error errNoRange();
// "HTTP %d", carrying the status.
Error httpErr(int status);

}  // namespace qv::dl
