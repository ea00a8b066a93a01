/*
 * Opens each jar in turn, filters its entries by name and writes the remaining native libraries
 * side by side into the target folder. Jars are handled in list order, and entries that share a
 * base name share one destination.
 */
#include "install/natives.hpp"

#include <zip.h>

#include "core/path.hpp"
#include "core/text.hpp"
#include "files/routines.hpp"
#include "platform/fs.hpp"

namespace qv {

namespace {

// Lower-casing first lets "LWJGL.DLL" through; a versioned name such as "libx.so.1" does not
// match.
bool nativeName(std::string name) {
  name = text::asciiLower(std::move(name));
  for (const char* ending : {".dll", ".so", ".dylib", ".jnilib"}) {
    if (name.ends_with(ending)) return true;
  }
  return false;
}

void extractOne(const NativeLib& lib, const std::string& target) {
  int err = 0;
  zip_t* archive = zip_open(lib.Path.c_str(), ZIP_RDONLY, &err);
  if (!archive) return;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    // libzip marks which fields it filled in, so the name is read only when its bit is set.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME)) {
      continue;
    }
    std::string name = st.name;
    if (name.empty() || name.back() == '/') continue;
    if (name.starts_with("META-INF")) continue;
    bool excluded = false;
    for (const std::string& prefix : lib.Exclude) {
      if (name.starts_with(prefix)) excluded = true;
    }
    if (excluded || !nativeName(name)) continue;
    // Cuts at the last separator of either kind: "windows/x64/lwjgl.dll" becomes "lwjgl.dll".
    std::string base = name.substr(
        name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    auto dest = within(target, base);
    if (!dest) continue;
    // Only sizes are compared, not contents; an entry of unknown size is unpacked again.
    if (auto have = fs::stat(*dest); have && !have->dir && (st.valid & ZIP_STAT_SIZE) &&
                                     static_cast<zip_uint64_t>(have->size) == st.size) {
      continue;
    }
    (void)unzipOne(archive, static_cast<zip_uint64_t>(i), *dest);
  }
  zip_discard(archive);
}

}  // namespace

Status extractNatives(const std::vector<NativeLib>& libs, const std::string& target) {
  QV_TRY_STATUS(fs::makeDirs(target));
  for (const NativeLib& lib : libs) extractOne(lib, target);
  return {};
}

}  // namespace qv
