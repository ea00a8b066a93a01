/*
 * Walks the folder tree with an explicit stack, deleting expired files on the way and recording
 * the others with size and time. Only if the recorded files still exceed the limit does a second
 * pass delete them, oldest first. Folders themselves are left in place.
 */
#include "install/trim_cache.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/fs_path.hpp"

namespace qv {

void TrimCache(const std::string& folder, int64_t maxBytes, std::chrono::seconds maxAge) {
  namespace fsys = std::filesystem;
  struct Kept {
    fsys::path path;
    int64_t size;
    fsys::file_time_type mtime;
  };
  const auto cutoff = fsys::file_time_type::clock::now() - maxAge;
  std::vector<Kept> kept;
  int64_t total = 0;
  // Folders are walked one by one: one that cannot be read is skipped and
  // the walk carries on with the others.
  std::vector<fsys::path> folders{fs::toPath(folder)};
  while (!folders.empty()) {
    fsys::path dir = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    for (fsys::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fileEc;
      // Linked folders are not entered, which keeps the walk inside the tree and free of loops.
      if (it->is_directory(fileEc) && !it->is_symlink(fileEc)) {
        folders.push_back(it->path());
        continue;
      }
      if (!it->is_regular_file(fileEc)) continue;
      auto mtime = it->last_write_time(fileEc);
      // A file that vanishes or cannot be read during the walk is passed over and not counted.
      if (fileEc) continue;
      auto size = static_cast<int64_t>(it->file_size(fileEc));
      if (fileEc) continue;
      if (mtime < cutoff) {
        fsys::remove(it->path(), fileEc);
        continue;
      }
      kept.push_back({it->path(), size, mtime});
      total += size;
    }
  }
  if (total <= maxBytes) return;
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.mtime < b.mtime; });
  for (const Kept& k : kept) {
    if (total <= maxBytes) break;
    std::error_code rmEc;
    // Only a successful removal lowers the total. With a limit of 100 and files of 60, 50 and 30
    // from oldest to newest, removing the 60 leaves 80 and the loop stops.
    if (fsys::remove(k.path, rmEc) && !rmEc) total -= k.size;
  }
}

}  // namespace qv
