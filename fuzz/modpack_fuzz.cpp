// Modpack archives: the index and the override walk, on an archive in
// memory. Nothing they plan to write lies outside the instance folder, every
// planned download carries both digests and only allowed addresses, and
// overrides that pass the size check add up to no more than the cap.
//
// An input starting with "PK" is taken as the archive itself. Any other input
// is "index JSON", a line "--", then one override entry name per line (a
// leading "@" stores the entry as a symbolic link), built into an archive
// here so the fuzzer reaches the walk without forging checksums.
#include <zip.h>

#include <algorithm>

#include "content/pack_reader.hpp"
#include "core/path.hpp"
#include "fuzz_support.hpp"

using namespace qv;
using namespace qv::content;

namespace {

zip_t* openArchive(std::string_view in, std::string& storage) {
  zip_error_t err;
  zip_error_init(&err);
  zip_t* z = nullptr;
  if (in.starts_with("PK")) {
    storage.assign(in);
    zip_source_t* src = zip_source_buffer_create(storage.data(), storage.size(), 0, &err);
    if (src) {
      z = zip_open_from_source(src, ZIP_RDONLY, &err);
      if (!z) zip_source_free(src);
    }
    zip_error_fini(&err);
    return z;
  }
  auto parts = fuzz::split(in, "\n--\n", 2);
  storage.clear();
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  FUZZ_CHECK(z);
  // The archive keeps its own copy of each entry's bytes until it is closed.
  auto add = [&](const std::string& name, const std::string& body) -> zip_int64_t {
    zip_source_t* s = zip_source_buffer(z, body.data(), body.size(), 0);
    zip_int64_t at = s ? zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8) : -1;
    if (s && at < 0) zip_source_free(s);
    // Stored, not deflated: the reader is what is fuzzed, not the compressor.
    if (at >= 0) zip_set_file_compression(z, static_cast<zip_uint64_t>(at), ZIP_CM_STORE, 0);
    return at;
  };
  static const std::string empty;
  static std::string index;
  index = parts[0];
  add("modrinth.index.json", index);
  std::string_view names = parts[1];
  while (!names.empty()) {
    size_t cut = names.find('\n');
    std::string name(names.substr(0, cut));
    names.remove_prefix(cut == std::string_view::npos ? names.size() : cut + 1);
    bool link = name.starts_with('@');
    if (link) name.erase(0, 1);
    if (name.empty()) continue;
    zip_int64_t at = add(name, empty);
    if (at >= 0 && link) {
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(at), 0, ZIP_OPSYS_UNIX,
                                       0120777u << 16);
    }
  }
  // Written out and reopened so the reader sees what a real file holds.
  zip_source_keep(src);
  if (zip_close(z) != 0) {
    zip_discard(z);
    zip_source_free(src);
    return nullptr;
  }
  z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) zip_source_free(src);
  zip_error_fini(&err);
  return z;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string storage;
  zip_t* z = openArchive(fuzz::text(data, size), storage);
  if (!z) return 0;
  const std::string root = "/games/.minecraft/versions/pack";
  if (auto index = readPackIndex(z)) {
    if (auto planned = packDownloads(*index, root)) {
      for (const auto& d : *planned) {
        FUZZ_CHECK(!d.file->clientUnsupported && !d.file->downloads.empty());
        FUZZ_CHECK(fuzz::strictlyInside(root, d.dest) && path::clean(d.dest) == d.dest);
        FUZZ_CHECK(d.file->path.find('\\') == std::string::npos);
        FUZZ_CHECK(d.file->sha1.size() == 40 && d.file->sha512.size() == 128);
        for (const auto& url : d.file->downloads) FUZZ_CHECK(packURLAllowed(url).has_value());
      }
    }
  }
  auto overrides = packOverrides(z, root);
  uint64_t declared = 0;
  for (const auto& o : overrides) {
    FUZZ_CHECK(fuzz::strictlyInside(root, o.dest) && path::clean(o.dest) == o.dest);
    FUZZ_CHECK(o.dest.find('\\') == std::string::npos);
    zip_stat_t st;
    FUZZ_CHECK(zip_stat_index(z, o.entry, 0, &st) == 0);
    declared += std::min(o.size, kMaxOverrideBytes + 1);
  }
  if (checkOverrideSizes(overrides, size)) {
    FUZZ_CHECK(declared <= std::min<uint64_t>(kMaxOverrideBytes, size * kMaxOverrideRatio));
  }
  zip_discard(z);
  return 0;
}
