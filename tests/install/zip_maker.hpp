/*
 * Packs a list of name and body pairs into a fresh archive through libzip.
 */
#pragma once
// Builds small ZIP archives for tests.

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace qv::testing {

// Entries ending in "/" become folders.
inline bool makeZip(const std::string& file,
                    const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  for (const auto& [name, body] : entries) {
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(z, name.c_str(), 0);
      continue;
    }
    // The source only borrows the bytes, and libzip reads them in zip_close, so entries must stay
    // alive until then.
    zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
      // A failed add leaves the source with the caller.
      zip_source_free(src);
      zip_discard(z);
      return false;
    }
  }
  return zip_close(z) == 0;
}

}  // namespace qv::testing
