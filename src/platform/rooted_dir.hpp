#pragma once
// Files under a root folder that cannot be left. Every path handed to a
// RootedDir is relative to its root, and resolving it never climbs above the
// root: not by "..", not by an absolute link, not by a relative link whose
// target lies outside, not by the kernel's magic links. A link that stays
// inside the root is followed like a folder; one that leads out behaves as if
// it were not there (listing) or is refused (everything else). The root
// itself is the user's folder and may be reached through links.
//
// Reads take only regular files, each with a size cap checked before memory
// is spent, so a FIFO or a device is refused at once instead of blocking or
// filling memory. Writes go to "<name>.tmp" inside the root and are renamed
// into place; deleting a link removes the link, never what it points at.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qv::fs {

// How relative paths are resolved: by the kernel where it offers that
// (falling back to the walk when it does not), or one component at a time
// by our own walk. Both follow the same rule; tests run each.
enum class Resolution { Kernel, Walk };

enum class EntryType { File, Dir, Link, Other };

struct Entry {
  std::string name;  // the name in its folder, or the path below a walk's start
  EntryType type = EntryType::Other;
  int64_t size = 0;
  int64_t mtimeNs = 0;
};

// Whether the last component of a path may be a link (inside the root).
enum class LastLink { Follow, Refuse };

// A regular file opened for reading; closed on destruction.
class FileReader {
 public:
  FileReader(FileReader&& o) noexcept;
  FileReader& operator=(FileReader&& o) noexcept;
  ~FileReader();

  int64_t size() const { return size_; }
  int64_t mtimeNs() const { return mtimeNs_; }
  // Reads up to len bytes; 0 at the end of the file.
  Result<size_t> read(void* data, size_t len);
  // Up to len bytes from a position, without moving the file offset.
  Result<size_t> readAt(int64_t offset, void* data, size_t len);
  // The rest of the file, refused when it grows past the cap it was opened with.
  Result<std::string> readAll();

 private:
  friend class RootedDir;
  FileReader(int fd, std::string shown, int64_t size, int64_t mtimeNs, int64_t cap)
      : fd_(fd), shown_(std::move(shown)), size_(size), mtimeNs_(mtimeNs), cap_(cap) {}
  int fd_ = -1;
  std::string shown_;
  int64_t size_ = 0;
  int64_t mtimeNs_ = 0;
  int64_t cap_ = 0;
};

// Caps for reads that stream rather than hold the file.
constexpr int64_t kNoSizeCap = INT64_MAX;

class RootedDir {
 public:
  // Opens an existing folder as a root.
  static Result<RootedDir> open(const std::string& root, Resolution how = Resolution::Kernel);
  // Creates the folder (and its parents) first when it is missing.
  static Result<RootedDir> openOrCreate(const std::string& root,
                                        Resolution how = Resolution::Kernel);

  RootedDir(RootedDir&& o) noexcept;
  RootedDir& operator=(RootedDir&& o) noexcept;
  ~RootedDir();

  // The root's path as it was given, and a relative path joined to it; for
  // messages and for the few callers that hand a path to another program.
  const std::string& path() const { return path_; }
  std::string pathOf(std::string_view rel) const;

  // A path naming `name` in this very folder without resolving the root's
  // path again, for libraries that take only path strings. Valid while this
  // object lives.
  std::string anchoredPath(std::string_view name) const;

  // A folder below the root as a root of its own.
  Result<RootedDir> dir(std::string_view rel) const;
  // The same, creating missing folders (0755) on the way.
  Result<RootedDir> makeDirs(std::string_view rel) const;

  // What the path names, links inside the root followed. A path that does
  // not resolve inside the root is a NotFound error.
  Result<Entry> stat(std::string_view rel) const;
  bool exists(std::string_view rel) const { return stat(rel).has_value(); }
  // The entry itself, a link reported as EntryType::Link wherever it leads
  // (the folders above it are still resolved inside the root).
  Result<Entry> lstat(std::string_view rel) const;
  bool isFile(std::string_view rel) const;
  bool isDir(std::string_view rel) const;

  // A regular file of at most `cap` bytes.
  Result<FileReader> openFile(std::string_view rel, int64_t cap,
                              LastLink last = LastLink::Follow) const;
  Result<std::string> readFile(std::string_view rel, int64_t cap) const;

  // The entries of a folder (no order promised); a link is reported as what
  // it points at, and one that leads out of the root is left out. An
  // unreadable folder gives an empty list.
  std::vector<Entry> list(std::string_view rel = {}) const;

  // Writes "<rel>.tmp" (never through a link) and renames it over rel.
  Status writeFile(std::string_view rel, std::string_view data, unsigned mode = 0644) const;
  // Renames an entry (a link is renamed itself); the target is replaced.
  Status rename(std::string_view from, std::string_view to) const;
  // Removes a file, a link or an empty folder; a missing entry is an error.
  Status remove(std::string_view rel) const;
  // Removes a folder with everything in it, never following a link.
  Status removeTree(std::string_view rel) const;

  // Visits every entry below a folder, parents before their content, without
  // following any link (links are reported as EntryType::Link). The entry's
  // name is its path below `rel`. A visitor error stops the walk.
  Status walk(std::string_view rel, const std::function<Status(const Entry&)>& visit) const;

 private:
  RootedDir(int fd, std::string path, Resolution how)
      : fd_(fd), path_(std::move(path)), how_(how) {}
  int fd_ = -1;
  std::string path_;
  Resolution how_ = Resolution::Kernel;
};

}  // namespace qv::fs
