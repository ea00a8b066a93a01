#include "platform/fs.hpp"

#include "core/path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace qv::fs {

Result<std::string> readFile(const std::string& path) {
  std::string out;
  struct stat st {};
  // The size only reserves memory. A failed stat or a size of zero decides nothing here:
  // readChunks reports a missing file and reads to the end whatever the size said.
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 0)
    out.reserve(static_cast<size_t>(st.st_size));
  QV_TRY_STATUS(readChunks(path, [&](std::string_view piece) { out.append(piece); }));
  return out;
}

namespace {

// The fixed temporary name is made afresh: an earlier file of that name goes
// first, and a link planted under it is removed rather than written through.
Result<OutFile> createFresh(const std::string& tmp, unsigned mode) {
  ::unlink(tmp.c_str());
  return OutFile::createNew(tmp, mode);
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode,
                       TempName temp) {
  std::string tmp = path + ".tmp";
  OutFile out = temp == TempName::Fixed ? QV_TRY(createFresh(tmp, mode))
                                        : QV_TRY(OutFile::createUnique(tmp, mode));
  Status written = out.write(data);
  if (written) written = out.close();
  if (!written) {
    remove(tmp);
    return written;
  }
  // A failed rename leaves the temporary file and the old file as they are.
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return fail(Error::fromErrno(errno, "rename " + tmp));
  return {};
}

Status makeDirs(const std::string& path) {
  if (path.empty() || isDir(path)) return {};
  std::string parent = path::parentOf(path);
  if (parent != path) QV_TRY_STATUS(makeDirs(parent));
  // Another process may create the folder after the check above, so EEXIST is accepted; the isDir
  // below then rejects a plain file of that name.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    return fail(Error::fromErrno(errno, "mkdir " + path));
  }
  if (!isDir(path)) return fail(Error::msg("mkdir " + path + ": not a directory"));
  return {};
}

Result<OutFile> OutFile::create(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(Error::fromErrno(errno, "open " + path));
  return OutFile(fd, path);
}

Result<OutFile> OutFile::createNew(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(Error::fromErrno(errno, "open " + path));
  return OutFile(fd, path);
}

Result<OutFile> OutFile::createUnique(std::string& path, unsigned mode) {
  // mkostemp replaces the six X's in place, giving for example "a.tmp.k3Xb9Q" for "a.tmp"; the
  // caller's path changes only on success.
  std::string name = path + ".XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno(errno, "create " + name));
  // mkostemp creates 0600; files we write are readable as the others are.
  ::fchmod(fd, mode);
  path = name;
  return OutFile(fd, name);
}

void detail::OpenFile::closeQuietly() noexcept {
  if (fd_ >= 0) ::close(fd_);
}

Status OutFile::write(const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    // write may take fewer bytes than asked: with 100 to go and 60 taken, the next round asks for
    // the remaining 40.
    ssize_t n = ::write(fd_, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno(errno, "write " + path_));
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return {};
}

Status OutFile::writeAt(int64_t offset, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = ::pwrite(fd_, p, len, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno(errno, "write " + path_));
    }
    p += n;
    offset += n;
    len -= static_cast<size_t>(n);
  }
  return {};
}

Status OutFile::resize(int64_t size) {
  if (::ftruncate(fd_, size) != 0) return fail(Error::fromErrno(errno, "truncate " + path_));
  return {};
}

Status OutFile::close() {
  // Clearing fd_ first keeps the destructor from closing the same number again, when it may
  // already belong to another file. A second close() does nothing and succeeds.
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) return fail(Error::fromErrno(errno, "close " + path_));
  return {};
}

Result<InFile> InFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno(errno, "open " + path));
  return InFile(fd, path);
}

Status InFile::readAt(int64_t offset, void* data, size_t len) const {
  char* p = static_cast<char*>(data);
  while (len > 0) {
    ssize_t n = ::pread(fd_, p, len, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno(errno, "read " + path_));
    }
    // Zero means the file ended with bytes still wanted; without this check the loop would never
    // finish.
    if (n == 0) return fail(Error::msg("read " + path_ + ": unexpected end of file"));
    p += n;
    offset += n;
    len -= static_cast<size_t>(n);
  }
  return {};
}

Status rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return fail(Error::fromErrno(errno, "rename " + from));
  return {};
}

void remove(const std::string& path) { ::unlink(path.c_str()); }

Status readChunks(const std::string& path, const std::function<void(std::string_view)>& take) {
  // Regular files only: opening a FIFO must not wait for a writer, and a
  // device would never end.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno(errno, "open " + path));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(Error::msg(path + "：不是普通文件"));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string buf(65536, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(Error::fromErrno(err, "read " + path));
    }
    if (n == 0) break;
    take(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return {};
}

// stat follows symbolic links, so a link to a folder counts as a folder.
bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<FileStat> stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(Error::fromErrno(errno, "stat " + path));
  // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
  return FileStat{static_cast<int64_t>(st.st_size),
                  static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                  S_ISDIR(st.st_mode)};
}

}  // namespace qv::fs
