#include "media/image_proxy.hpp"

#include <chrono>
#include <semaphore>

#include "core/endpoints.hpp"
#include "core/path.hpp"
#include "media/mime_sniff.hpp"
#include "platform/crypto.hpp"
#include "platform/http_client.hpp"
#include "platform/rooted_dir.hpp"
#include "platform/url_parts.hpp"

namespace qv {

namespace {

constexpr auto kFetchLimit = std::chrono::seconds(15);
// A cached picture larger than this is not read (it is fetched again).
constexpr int64_t kMaxCachedImage = int64_t{16} << 20;

// The cached bytes of a URL: a regular file inside the data folder, so a
// planted link or FIFO in the cache is refused instead of read or waited on.
Result<std::string> readCached(const std::string& dataDir, std::string_view url) {
  fs::RootedDir data = QV_TRY(fs::RootedDir::open(dataDir));
  return data.readFile("cache/img/" + crypto::sha1Hex(url), kMaxCachedImage);
}

Status storeCached(const std::string& dataDir, std::string_view url, std::string_view bytes) {
  fs::RootedDir data = QV_TRY(fs::RootedDir::openOrCreate(dataDir));
  fs::RootedDir cache = QV_TRY(data.makeDirs("cache/img"));
  return cache.writeFile(crypto::sha1Hex(url), bytes);
}

// The host of an endpoint's base ("https://cdn.modrinth.com" -> "cdn.modrinth.com").
std::string_view hostOf(dl::Endpoint e) {
  std::string_view base = dl::base(e);
  return base.substr(base.find("://") + 3);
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

Status imageFetchAllowed(std::string_view url) {
  if (imageURLAllowed(url)) return {};
  // The download sources may fetch a catalogue picture from Modrinth's mirror.
  auto parts = http::parseURL(url);
  if (parts && parts->scheme == "https" && parts->port.empty() && !parts->userInfo &&
      parts->host == hostOf(dl::Endpoint::ModrinthMirror)) {
    return {};
  }
  return fail("图片地址不被允许：" + std::string(url));
}

std::string imageCacheDir(const std::string& dataDir) { return path::join(dataDir, "cache/img"); }

std::string imageCachePath(const std::string& dataDir, std::string_view url) {
  return path::join(imageCacheDir(dataDir), crypto::sha1Hex(url));
}

Result<ProxiedImage> proxyImage(const Context& ctx, const std::string& dataDir,
                                const std::string& url, const ImageFetch& fetch) {
  ProxiedImage out;
  if (auto cached = readCached(dataDir, url)) {
    out.bytes = std::move(*cached);
  } else {
    Result<std::string> got = [&] {
      ImageFetchSlots* slots = ctx.find<ImageFetchSlots>();
      if (slots) slots->slots.acquire();
      http::FetchPolicy policy{imageFetchAllowed, kMaxImageBytes};
      auto r = fetch(ctx.withTimeout(kFetchLimit).with(policy), url);
      if (slots) slots->slots.release();
      return r;
    }();
    if (!got) return fail(got.error());
    out.bytes = std::move(*got);
    // A picture that cannot be stored is still shown; it is fetched again next time.
    (void)storeCached(dataDir, url, out.bytes);
  }
  out.type = url.find(".svg") != std::string::npos ? "image/svg+xml" : sniffMimeType(out.bytes);
  return out;
}

}  // namespace qv
