#pragma once
// A ZIP archive written into a rooted folder from files of other rooted
// folders: backups, update backups and modpack exports. Files are opened only
// while the archive is closed, one at a time and never through a link, so a
// large tree does not hold a descriptor per file and a link planted between
// the walk and the copy is refused. The archive is written under a temporary
// name and renamed into place only when complete; an archive that is not
// closed, or fails to close, leaves nothing behind.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

class ZipWriter {
 public:
  // A new archive `name` in `folder` (replacing one of that name on close).
  // Every folder handed to this writer must outlive it.
  static Result<ZipWriter> create(const fs::RootedDir& folder, std::string name);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // One regular file of `from`, stored deflated under `entry`.
  Status addFile(const fs::RootedDir& from, const fs::Entry& file, const std::string& entry);
  // Bytes held in memory, stored deflated under `entry`.
  Status addBytes(const std::string& entry, std::string data);
  // Every regular file below `rel` of `from` (links are not followed), stored
  // under `prefix` + its path below `rel`; `keep` may leave files out.
  // Checks the context for every entry.
  Status addTree(const Context& ctx, const fs::RootedDir& from, std::string_view rel,
                 const std::string& prefix,
                 const std::function<bool(const fs::Entry&)>& keep = nullptr);

  // Writes the archive; the files are read now, and a cancellation stops the
  // copy between files. Returns the archive's path.
  Result<std::string> close(const Context& ctx);

 private:
  struct Impl;
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
