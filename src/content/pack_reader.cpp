/*
 * Reads a pack archive's index and turns it into checked lists of what to download and what to
 * unpack. Decoding is lenient, and the rules are applied afterwards by packDownloads,
 * packOverrides and checkOverrideSizes. Nothing here writes to disk: the results hold destinations
 * under the root the caller passes, so the same functions serve a trial run and the real install.
 * Paths that would leave the root are skipped, while a bad digest or address refuses the whole
 * pack.
 */
#include "content/pack_reader.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/json_text.hpp"
#include "core/path.hpp"
#include "files/routines.hpp"
#include "platform/public_host.hpp"
#include "platform/url_parts.hpp"

namespace qv::content {

namespace {

using ojson = nlohmann::ordered_json;

// Checks the type first, because get would throw on a value that is not a string; a wrong type
// counts as missing.
std::string text(const ojson& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Parts of the wrong shape are passed over and leave their fields at the defaults, so a document
// that is not an object gives an empty index rather than an error.
PackIndex decodeIndex(const ojson& doc) {
  PackIndex idx;
  if (!doc.is_object()) return idx;
  idx.name = text(doc, "name");
  if (auto d = doc.find("dependencies"); d != doc.end() && d->is_object()) {
    for (const auto& [k, v] : d->items()) {
      if (v.is_string()) idx.dependencies[k] = v.get<std::string>();
    }
  }
  if (auto files = doc.find("files"); files != doc.end() && files->is_array()) {
    for (const auto& f : *files) {
      if (!f.is_object()) continue;
      PackFile file;
      file.path = text(f, "path");
      if (auto h = f.find("hashes"); h != f.end() && h->is_object()) {
        file.sha1 = text(*h, "sha1");
        file.sha512 = text(*h, "sha512");
      }
      if (auto env = f.find("env"); env != f.end() && env->is_object()) {
        file.clientUnsupported = text(*env, "client") == "unsupported";
      }
      if (auto dl = f.find("downloads"); dl != f.end() && dl->is_array()) {
        for (const auto& u : *dl) {
          if (u.is_string()) file.downloads.push_back(u.get<std::string>());
        }
      }
      if (auto s = f.find("fileSize"); s != f.end() && s->is_number_integer()) {
        file.size = s->get<int64_t>();
      }
      idx.files.push_back(std::move(file));
    }
  }
  return idx;
}

// Counts the bytes actually unpacked instead of relying on the declared size, and tests the limit
// before appending, so out never exceeds it. Every path after a successful open has to close f.
Result<std::string> readEntry(zip_t* z, zip_uint64_t i, size_t limit) {
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (!f) return fail(Error::msg(zip_strerror(z)));
  std::string out;
  char buf[65536];
  for (;;) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      Error e = Error::msg(zip_file_strerror(f));
      zip_fclose(f);
      return fail(e);
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > limit) {
      zip_fclose(f);
      return fail(Error::wrap("整合包索引损坏：", Error::msg("index too large")));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  zip_fclose(f);
  return out;
}

// Two digits stand for a byte, so callers pass 40 for a SHA-1 and 128 for a SHA-512.
bool isHex(std::string_view s, size_t len) {
  return s.size() == len && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// A symbolic link stored in the archive is never recreated: its "content"
// is a path that could point anywhere.
bool isSymlinkEntry(zip_t* z, zip_uint64_t i) {
  // Unix file-type bits as the archive stores them, whatever system reads it.
  constexpr zip_uint32_t kTypeMask = 0170000, kSymlink = 0120000;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) != 0) return false;
  // The Unix mode sits in the upper 16 bits: attributes 0xA1FF0000 shift down to octal 0120777,
  // and the mask leaves 0120000, a link.
  return opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & kTypeMask) == kSymlink;
}

}  // namespace

// Goes through all entries, so the last one with this exact name wins. With none the index stays
// empty and is still a success; InstallMrpack then refuses it for lacking a game version.
Result<PackIndex> readPackIndex(zip_t* z) {
  PackIndex index;
  zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* n = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!n || std::string_view(n) != "modrinth.index.json") continue;
    std::string body = QV_TRY(readEntry(z, static_cast<zip_uint64_t>(i), kMaxPackIndex));
    ojson doc = parseJSON(body);
    if (doc.is_discarded())
      return fail(Error::wrap("整合包索引损坏：", Error::msg("invalid JSON")));
    index = decodeIndex(doc);
  }
  return index;
}

// Serves both as the check on the index's addresses and as the fetch policy during the download.
Status packURLAllowed(std::string_view url) {
  auto parts = http::parseURL(url);
  if (!parts || parts->scheme != "https" || parts->userInfo ||
      !platform::isPublicHost(parts->host)) {
    return fail("整合包下载地址不被允许：" + std::string(url));
  }
  return {};
}

// Each result holds a pointer into index.files, so the index must outlive the list.
Result<std::vector<PackDownload>> packDownloads(const PackIndex& index, const std::string& root) {
  std::vector<PackDownload> out;
  for (const auto& f : index.files) {
    if (f.clientUnsupported || f.downloads.empty()) continue;
    // A backslash is no separator in a pack; on Linux it would make one odd
    // file name, on Windows a different path than the one checked here.
    if (f.path.find('\\') != std::string::npos) return fail("非法文件名：" + f.path);
    auto dest = within(root, f.path);
    // A path outside the root drops only this file, before its digests and addresses are looked
    // at.
    if (!dest) continue;
    if (!isHex(f.sha1, 40) || !isHex(f.sha512, 128)) {
      return fail("整合包文件缺少校验值：" + f.path);
    }
    // Every address is checked, not just the first, since the others are used as alternates.
    for (const auto& url : f.downloads) QV_TRY_STATUS(packURLAllowed(url));
    out.push_back({&f, std::move(*dest)});
  }
  return out;
}

Status checkOverrideSizes(const std::vector<PackOverride>& overrides, uint64_t packSize) {
  // The smaller limit applies: a small pack is held to its own size times the ratio, a large one
  // to the fixed maximum.
  uint64_t cap = std::min(kMaxOverrideBytes, packSize * kMaxOverrideRatio);
  uint64_t total = 0;
  for (const auto& o : overrides) {
    total += std::min(o.size, kMaxOverrideBytes + 1);  // no overflow, however many entries
    if (total > cap) return fail("整合包覆盖文件解压后过大");
  }
  return {};
}

// An empty rest is the overrides folder's own entry, and a trailing slash marks a directory;
// neither is a file to unpack. The export uses the same test to leave out paths that the import
// would not accept.
bool overridePathAccepted(std::string_view rel) {
  // Whether a path stays inside does not depend on the folder it is joined to.
  return !rel.empty() && !rel.ends_with('/') && rel.find('\\') == std::string_view::npos &&
         within("/instance", std::string(rel)).has_value();
}

std::vector<PackOverride> packOverrides(zip_t* z, const std::string& root) {
  std::vector<PackOverride> out;
  zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto idx = static_cast<zip_uint64_t>(i);
    const char* n = zip_get_name(z, idx, 0);
    if (!n) continue;
    std::string_view entry(n);
    std::string_view rest;
    if (entry.starts_with("overrides/")) {
      // 10 is the length of "overrides/", and 17 below that of "client-overrides/".
      rest = entry.substr(10);
    } else if (entry.starts_with("client-overrides/")) {
      rest = entry.substr(17);
    } else {
      continue;
    }
    if (!overridePathAccepted(rest) || isSymlinkEntry(z, idx)) continue;
    auto dest = within(root, std::string(rest));
    if (!dest) continue;
    zip_stat_t st;
    zip_stat_init(&st);
    // An entry whose size the directory does not give counts as the cap, so
    // it can only pass alone in a large pack.
    uint64_t size = zip_stat_index(z, idx, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)
                        ? st.size
                        : kMaxOverrideBytes;
    // Kept in archive order, which is what lets a later entry for the same path win when
    // InstallMrpack unpacks them in turn.
    out.push_back({idx, std::move(*dest), size});
  }
  return out;
}

}  // namespace qv::content
