/*
 * Decides which picture addresses may be fetched and serves pictures through a disk cache. Ask
 * imageURLAllowed before calling proxyImage, which does not check the address itself.
 */
#include "media/image_proxy.hpp"

#include <chrono>
#include <semaphore>

#include "core/path.hpp"
#include "downloads/endpoints.hpp"
#include "media/mime_sniff.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/url_parts.hpp"

namespace qv {

namespace {

constexpr auto kFetchLimit = std::chrono::seconds(15);

// The host of an endpoint's base ("https://cdn.modrinth.com" -> "cdn.modrinth.com").
std::string_view hostOf(dl::Endpoint e) {
  std::string_view base = dl::base(e);
  return base.substr(base.find("://") + 3);
}

// Built on first use and shared by all callers in the process.
std::counting_semaphore<8>& fetchSlots() {
  static std::counting_semaphore<8> slots(8);
  return slots;
}

}  // namespace

bool imageURLAllowed(std::string_view url) {
  auto parts = http::parseURL(url);
  if (!parts || parts->scheme != "https" || !parts->port.empty() || parts->userInfo) return false;
  const std::string& host = parts->host;
  if (host == hostOf(dl::Endpoint::ModrinthCDN)) return true;
  // The leading dot makes the match end at a label boundary, so a host that merely ends in the
  // same letters is refused.
  std::string suffix = "." + std::string(hostOf(dl::Endpoint::ModrinthSite));
  return host.size() > suffix.size() && host.ends_with(suffix);
}

std::string imageCacheDir(const std::string& dataDir) { return path::join(dataDir, "cache/img"); }

std::string imageCachePath(const std::string& dataDir, std::string_view url) {
  return path::join(imageCacheDir(dataDir), crypto::sha1Hex(url));
}

Result<ProxiedImage> proxyImage(const Context& ctx, const std::string& dataDir, const std::string& url,
                                const ImageFetch& fetch) {
  ProxiedImage out;
  std::string file = imageCachePath(dataDir, url);
  // A cached file is used as it is, with no age check or new request.
  if (auto cached = fs::readFile(file)) {
    out.bytes = std::move(*cached);
  } else {
    Result<std::string> got = [&] {
      fetchSlots().acquire();
      // The time limit starts after a slot is obtained, so waiting in the queue does not use up
      // the 15 seconds.
      auto r = fetch(ctx.withTimeout(kFetchLimit), url);
      fetchSlots().release();
      return r;
    }();
    if (!got) return fail(got.error());
    out.bytes = std::move(*got);
    // A picture that cannot be stored is still shown; it is fetched again next time.
    if (fs::makeDirs(imageCacheDir(dataDir))) (void)fs::writeFileAtomic(file, out.bytes);
  }
  // The type is not stored but worked out on each call, so cached and fresh pictures are treated
  // alike.
  out.type = url.find(".svg") != std::string::npos ? "image/svg+xml" : sniffMimeType(out.bytes);
  return out;
}

}  // namespace qv
