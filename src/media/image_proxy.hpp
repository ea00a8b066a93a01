#pragma once
// Catalogue pictures (project icons, gallery images) reach the page through
// the local service: only Modrinth's picture hosts are fetched, each picture
// once, and later requests are answered from a disk cache in the data folder.

#include <cstdint>
#include <functional>
#include <semaphore>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"

namespace qv {

// https only, and the host is Modrinth's CDN host exactly or a subdomain of
// its main domain, with no port and no user info.
bool imageURLAllowed(std::string_view url);
// What a picture fetch may reach, redirects included: an allowed URL, or its
// form on Modrinth's mirror, which the download sources may try instead.
Status imageFetchAllowed(std::string_view url);

// A larger answer is aborted as it arrives: catalogue pictures are far smaller.
inline constexpr int64_t kMaxImageBytes = 16 << 20;

// The data folder's image cache and the file of one URL in it (named by the
// SHA-1 of the URL exactly as given).
std::string imageCacheDir(const std::string& dataDir);
std::string imageCachePath(const std::string& dataDir, std::string_view url);

struct ProxiedImage {
  std::string bytes;
  std::string type;  // the Content-Type to answer with
};

// The fetches of pictures that may run at once; the service owns one and
// hands it down with its contexts, so a page full of icons opens no more
// than eight connections.
struct ImageFetchSlots {
  std::counting_semaphore<8> slots{8};
};

// How a picture is fetched; the service passes the download sources' GetBytes.
using ImageFetch = std::function<Result<std::string>(const Context&, const std::string& url)>;

// The picture of an allowed URL: from the cache file when there is one, else
// fetched (at most 8 at once through the ImageFetchSlots handed down with the
// context, without a limit when none is; 15 s each, every request
// and redirect held to imageFetchAllowed and kMaxImageBytes) and stored.
// A failed store is ignored. The type is "image/svg+xml" when the URL holds
// ".svg" anywhere, else sniffed from the bytes.
Result<ProxiedImage> proxyImage(const Context& ctx, const std::string& dataDir,
                                const std::string& url, const ImageFetch& fetch);

}  // namespace qv
