#pragma once
// Small file routines with errors as values. Folders are created 0755 and
// files 0644; a replaced file is written to "<path>.tmp" and renamed over the
// target, so readers never see half a file.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace qv::fs {

Result<std::string> readFile(const std::string& path);
// The temporary name of an atomic write: path + ".tmp", or a name of its own
// for files that several callers may write at once.
enum class TempName { Fixed, Unique };

// Writes the temporary file and renames it over path. The temporary file is
// removed when the write fails; a failed rename leaves it and the old file
// untouched.
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644,
                       TempName temp = TempName::Fixed);
Status makeDirs(const std::string& path);
// Moves a file over another in one step (the target is replaced).
Status rename(const std::string& from, const std::string& to);
// Removes a file; a missing file is fine.
void remove(const std::string& path);
// Hands the file's bytes to `take` piece by piece. Only regular files are
// read (readFile too): a FIFO or a device is refused at once.
Status readChunks(const std::string& path, const std::function<void(std::string_view)>& take);
bool isDir(const std::string& path);
bool isFile(const std::string& path);
bool exists(const std::string& path);

namespace detail {
// An open file and the path it was opened by, closed on destruction; moving
// leaves nothing open behind. What OutFile and InFile hold.
class OpenFile {
 protected:
  OpenFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  OpenFile(OpenFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
  OpenFile& operator=(OpenFile&& o) noexcept {
    if (this != &o) {
      closeQuietly();
      fd_ = std::exchange(o.fd_, -1);
      path_ = std::move(o.path_);
    }
    return *this;
  }
  ~OpenFile() { closeQuietly(); }

  int fd_ = -1;
  std::string path_;

 private:
  void closeQuietly() noexcept;  // the system's close; nobody is left to hear of a failure
};
}  // namespace detail

// A file opened for writing (created or truncated); closed on destruction.
class OutFile : private detail::OpenFile {
 public:
  static Result<OutFile> create(const std::string& path, unsigned mode = 0644);
  // Creates a file that must not exist yet (nor be a link of that name).
  static Result<OutFile> createNew(const std::string& path, unsigned mode = 0644);
  // Creates a new file named path + a unique suffix and sets path to its name.
  static Result<OutFile> createUnique(std::string& path, unsigned mode = 0644);
  Status write(const void* data, size_t len);
  Status write(std::string_view s) { return write(s.data(), s.size()); }
  // Writes at a position without moving the file offset; several threads may
  // write disjoint ranges at once.
  Status writeAt(int64_t offset, const void* data, size_t len);
  Status resize(int64_t size);
  Status close();

 private:
  OutFile(int fd, std::string path) : OpenFile(fd, std::move(path)) {}
};

// A file opened for reading at any position, alongside a writer of the same
// file (the bytes another thread has written are read back while it writes on).
class InFile : private detail::OpenFile {
 public:
  static Result<InFile> open(const std::string& path);
  // Fills `len` bytes from `offset`; reaching the end first is an error.
  Status readAt(int64_t offset, void* data, size_t len) const;

 private:
  InFile(int fd, std::string path) : OpenFile(fd, std::move(path)) {}
};

struct FileStat {
  int64_t size = 0;
  int64_t mtimeNs = 0;
  bool dir = false;
};
Result<FileStat> stat(const std::string& path);

}  // namespace qv::fs
