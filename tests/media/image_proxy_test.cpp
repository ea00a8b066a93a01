#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "media/image_proxy.hpp"
#include "media/mime_sniff.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(ImageProxyRule, OnlyModrinthPictureHostsOverHttps) {
  const std::pair<const char*, bool> cases[] = {
      {"https://cdn.modrinth.com/data/AANobbMI/icon.png", true},
      {"https://cdn-raw.modrinth.com/x.png", true},
      {"https://api.modrinth.com/v2/x", true},
      {"https://a.b.modrinth.com/x.png", true},
      {"http://cdn.modrinth.com/data/icon.png", false},  // plain http
      {"ftp://cdn.modrinth.com/icon.png", false},
      {"https://modrinth.com/icon.png", false},  // the main domain itself is not a subdomain
      {"https://evilmodrinth.com/icon.png", false},
      {"https://cdn.modrinth.com.evil.net/icon.png", false},  // contains the domain in the middle
      {"https://modrinth.com.evil.net/icon.png", false},
      {"https://cdn.modrinth.com@evil.net/icon.png", false},  // user info: the host is evil.net
      {"https://user:pw@cdn.modrinth.com/icon.png", false},
      {"https://cdn.modrinth.com:8443/icon.png", false},  // the host as written includes the port
      {"https://cdn.modrinth.com:443/icon.png", false},
      {"https://evil.net/cdn.modrinth.com/icon.png", false},
      {"https://evil.net/?u=https://cdn.modrinth.com/", false},
      {"cdn.modrinth.com/icon.png", false},  // no scheme
      {"//cdn.modrinth.com/icon.png", false},
      {"not a url", false},
      {"", false},
      {"https://", false},
      {"https://cdn.modrinth.com\\@evil.net/icon.png", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(imageURLAllowed(url), allowed) << url;
  EXPECT_FALSE(imageURLAllowed("https://evil.net\0.modrinth.com/x"s));
}

TEST(ImageProxyRule, FetchesMayAlsoUseTheModrinthMirror) {
  EXPECT_TRUE(imageFetchAllowed("https://cdn.modrinth.com/data/icon.png"));
  EXPECT_TRUE(imageFetchAllowed("https://mod.mcimirror.top/data/icon.png"));
  for (const char* url :
       {"http://mod.mcimirror.top/data/icon.png", "https://mod.mcimirror.top:444/icon.png",
        "https://x.mcimirror.top/icon.png", "http://127.0.0.1:8080/secret"}) {
    EXPECT_FALSE(imageFetchAllowed(url)) << url;
  }
}

TEST(ImageProxyRule, CacheFileIsTheSHA1OfTheURLAsGiven) {
  EXPECT_EQ(imageCachePath("/d", "abc"), "/d/cache/img/a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_NE(imageCachePath("/d", "https://cdn.modrinth.com/a.png"),
            imageCachePath("/d", "https://cdn.modrinth.com/a.png?"));
}

// A FIFO planted at a picture's cache file is passed over at once: the
// picture is fetched and the FIFO replaced by the cached copy.
TEST(ImageProxyCache, FifoInTheCacheIsNotWaitedOn) {
  testing::TempDir data;
  const std::string url = "https://cdn.modrinth.com/a.png";
  data.mkdir("cache/img");
  QV_MAKE_FIFO_OR_SKIP(imageCachePath(data.path(), url));
  int fetched = 0;
  auto fetch = [&](const Context&, const std::string&) -> Result<std::string> {
    ++fetched;
    return "\x89PNG\r\n\x1A\n"s;
  };
  auto first = proxyImage(Context::background(), data.path(), url, fetch);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, "image/png");
  auto second = proxyImage(Context::background(), data.path(), url, fetch);
  ASSERT_TRUE(second);
  EXPECT_EQ(fetched, 1);
}

TEST(MimeSniff, TypesFromTheFirstBytes) {
  const std::pair<std::string, const char*> cases[] = {
      {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"GIF89a\x01\0\x01\0"s, "image/gif"},
      {"GIF87a"s, "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\0\0\0WAVEfmt "s, "audio/wave"},
      {"BM\x3A\0\0\0"s, "image/bmp"},
      {"\0\0\1\0\1\0"s, "image/x-icon"},
      {"  <!DOCTYPE html><p>"s, "text/html"},
      {"<html>"s, "text/html"},
      {"<Script src=x>"s, "text/html"},
      {"<htmlx>"s, "text/plain"},  // a tag must end with a space or ">"
      {"<?xml version=\"1.0\"?><svg/>"s, "text/xml"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s, "text/plain"},
      {"%PDF-1.7"s, "application/pdf"},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"\0\0\0\x18"
       "ftypmp42\0\0\0\0mp42isom"s,
       "video/mp4"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
      {"hello, world\n"s, "text/plain"},
      {""s, "text/plain"},
      {"\x01\x02\x03 binary"s, "application/octet-stream"},
  };
  for (const auto& [bytes, type] : cases) EXPECT_EQ(sniffMimeType(bytes), type) << bytes;
}

// A frame header, silence up to `next`, and whatever stands there.
std::string mp3(std::string_view header, size_t next, std::string_view after) {
  std::string out(header);
  out.resize(next, '\0');
  out += after;
  return out;
}

TEST(MimeSniff, MP3WithoutID3NeedsTwoFramesInARow) {
  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417-byte frames.
  const std::string_view mpeg1 = "\xFF\xFB\x90\x00"sv;
  // MPEG-2 layer III, 64 kbit/s, 22.05 kHz, padded: 208 + 1 bytes.
  const std::string_view mpeg2 = "\xFF\xF3\x82\x00"sv;
  const std::pair<std::string, const char*> cases[] = {
      {mp3(mpeg1, 417, mpeg1), "audio/mpeg"},
      {mp3(mpeg2, 209, mpeg1), "audio/mpeg"},
      {mp3(mpeg1, 416, mpeg1), "application/octet-stream"},         // not where the length says
      {mp3(mpeg1, 417, "\xFF\xFB"sv), "application/octet-stream"},  // the next one cut short
      {mp3("\xFF\xFF\x90\x00"sv, 417, mpeg1), "application/octet-stream"},  // layer I
      {mp3("\xFF\xFB\xF0\x00"sv, 417, mpeg1), "application/octet-stream"},  // bad bit rate
      {mp3("\xFF\xFB\x9C\x00"sv, 417, mpeg1), "application/octet-stream"},  // bad sample rate
      {mp3("\xFF\xEB\x90\x00"sv, 417, mpeg1), "application/octet-stream"},  // reserved version
  };
  for (const auto& [bytes, type] : cases) EXPECT_EQ(sniffMimeType(bytes), type);
}

}  // namespace
}  // namespace qv
