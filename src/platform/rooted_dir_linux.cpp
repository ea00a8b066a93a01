#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>

#include "core/path.hpp"
#include "platform/fs.hpp"
#include "platform/rooted_dir.hpp"

namespace qv::fs {

namespace {

// Links followed in one resolution before it counts as a loop, as the kernel does.
constexpr int kMaxLinks = 40;
// Folders nested deeper than this are not walked or removed: no save or
// content folder comes near it, and the recursion stays bounded.
constexpr int kMaxDepth = 256;

// A player reads this, not the system's "too many levels of symbolic links".
Error tooDeep(const std::string& shown) {
  return Error::msg(fmt::format("文件夹层级过深（超过 {} 层）：{}", kMaxDepth, shown));
}

// Set once the kernel turned openat2 down; from then on the walk resolves.
std::atomic<bool> kernelLacksOpenat2{false};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::deque<std::string> components(std::string_view rel) {
  std::deque<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    if (end > start) out.emplace_back(rel.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

int kernelOpen(int root, std::string_view rel, int flags) {
  std::string p = rel.empty() ? std::string(".") : std::string(rel);
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < 16; ++attempt) {
    long fd = ::syscall(SYS_openat2, root, p.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a rename raced with a ".." step and the kernel could not tell
    // whether it stayed beneath; asking again is what it suggests.
    if (errno != EAGAIN && errno != EINTR) return -errno;
  }
  return -EAGAIN;
}

std::string readLink(int dir, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// One component at a time, never letting the kernel follow a link: each link
// is read and its target spliced into the rest of the path, refused when it
// is absolute or climbs above the root.
int walkOpen(int root, std::string_view rel, int flags) {
  if (rel.starts_with('/')) return -EXDEV;
  std::deque<std::string> todo = components(rel);
  std::vector<Fd> held;  // the folders entered below the root
  auto cur = [&] { return held.empty() ? root : held.back().get(); };
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      if (held.empty()) return -EXDEV;
      held.pop_back();
      continue;
    }
    struct stat st {};
    if (::fstatat(cur(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
    if (S_ISLNK(st.st_mode)) {
      if (todo.empty() && (flags & O_NOFOLLOW)) return -ELOOP;
      if (++links > kMaxLinks) return -ELOOP;
      std::string target = readLink(cur(), c);
      if (target.empty()) return -ENOENT;
      if (target.starts_with('/')) return -EXDEV;
      auto more = components(target);
      todo.insert(todo.begin(), more.begin(), more.end());
      continue;
    }
    if (!todo.empty()) {
      if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
      int fd = ::openat(cur(), c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return -errno;
      held.emplace_back(fd);
      continue;
    }
    int fd = ::openat(cur(), c.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
  }
  int fd = ::openat(cur(), ".", (flags & ~O_NOFOLLOW) | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

int openBeneath(int root, std::string_view rel, int flags, Resolution how) {
  if (how == Resolution::Kernel && !kernelLacksOpenat2.load(std::memory_order_relaxed)) {
    int fd = kernelOpen(root, rel, flags);
    if (fd != -ENOSYS) return fd;
    kernelLacksOpenat2.store(true, std::memory_order_relaxed);
  }
  return walkOpen(root, rel, flags);
}

Error resolveError(int err, const std::string& shown) {
  // EXDEV is how both resolutions say "this would leave the root".
  if (err == EXDEV) return Error::notFound(fmt::format("{}：路径指向文件夹之外，已拒绝", shown));
  if (err == ELOOP) return Error::msg(fmt::format("{}：是链接，已拒绝", shown));
  return Error::fromErrno(err, "open " + shown);
}

EntryType typeOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return EntryType::File;
  if (S_ISDIR(st.st_mode)) return EntryType::Dir;
  if (S_ISLNK(st.st_mode)) return EntryType::Link;
  return EntryType::Other;
}

Entry entryOf(std::string name, const struct stat& st) {
  return Entry{std::move(name), typeOf(st), static_cast<int64_t>(st.st_size),
               static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string joinRel(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  return std::string(a) + "/" + std::string(b);
}

// The folder part and the last name of a path; the name must be a real one.
struct Split {
  std::string parent;
  std::string name;
};
Result<Split> splitLast(std::string_view rel) {
  auto parts = components(rel);
  if (parts.empty() || parts.back() == "." || parts.back() == ".." || rel.starts_with('/'))
    return fail(fmt::format("{}：不是一个文件名", rel));
  Split out;
  out.name = parts.back();
  parts.pop_back();
  for (const auto& p : parts) out.parent = joinRel(out.parent, p);
  return out;
}

// The names in a folder opened for reading, "." and ".." left out, sorted.
Result<std::vector<std::string>> names(int dirFd, const std::string& shown) {
  int copy = ::dup(dirFd);
  if (copy < 0) return fail(Error::fromErrno(errno, "open " + shown));
  DIR* d = ::fdopendir(copy);
  if (!d) {
    int err = errno;
    ::close(copy);
    return fail(Error::fromErrno(err, "open " + shown));
  }
  // The duplicate shares the offset of the original; start from the top.
  ::rewinddir(d);
  std::vector<std::string> out;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return fail(Error::fromErrno(err, "read " + shown));
  std::sort(out.begin(), out.end());
  return out;
}

Status removeContents(int dirFd, const std::string& shown, int depth) {
  if (depth > kMaxDepth) return fail(tooDeep(shown));
  for (const auto& n : QV_TRY(names(dirFd, shown))) {
    std::string child = path::join(shown, n);
    struct stat st {};
    if (::fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail(Error::fromErrno(errno, "remove " + child));
    }
    if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(dirFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() < 0) return fail(Error::fromErrno(errno, "remove " + child));
      QV_TRY_STATUS(removeContents(sub.get(), child, depth + 1));
    }
    if (::unlinkat(dirFd, n.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
        errno != ENOENT)
      return fail(Error::fromErrno(errno, "remove " + child));
  }
  return {};
}

Status walkFolder(int dirFd, const std::string& prefix, const std::string& shown, int depth,
                  const std::function<Status(const Entry&)>& visit) {
  if (depth > kMaxDepth) return fail(tooDeep(shown));
  for (const auto& n : QV_TRY(names(dirFd, shown))) {
    std::string rel = joinRel(prefix, n);
    std::string child = path::join(shown, n);
    struct stat st {};
    if (::fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed while we walk
      return fail(Error::fromErrno(errno, "walk " + child));
    }
    Entry e = entryOf(rel, st);
    QV_TRY_STATUS(visit(e));
    if (e.type != EntryType::Dir) continue;
    Fd sub(::openat(dirFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0) return fail(Error::fromErrno(errno, "walk " + child));
    QV_TRY_STATUS(walkFolder(sub.get(), rel, child, depth + 1, visit));
  }
  return {};
}

}  // namespace

FileReader::FileReader(FileReader&& o) noexcept
    : fd_(o.fd_), shown_(std::move(o.shown_)), size_(o.size_), mtimeNs_(o.mtimeNs_), cap_(o.cap_) {
  o.fd_ = -1;
}

FileReader& FileReader::operator=(FileReader&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    shown_ = std::move(o.shown_);
    size_ = o.size_;
    mtimeNs_ = o.mtimeNs_;
    cap_ = o.cap_;
    o.fd_ = -1;
  }
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> FileReader::read(void* data, size_t len) {
  for (;;) {
    ssize_t n = ::read(fd_, data, len);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(Error::fromErrno(errno, "read " + shown_));
  }
}

Result<size_t> FileReader::readAt(int64_t offset, void* data, size_t len) {
  for (;;) {
    ssize_t n = ::pread(fd_, data, len, offset);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(Error::fromErrno(errno, "read " + shown_));
  }
}

Result<std::string> FileReader::readAll() {
  std::string out;
  out.reserve(static_cast<size_t>(std::min(size_, cap_)));
  char buf[65536];
  for (;;) {
    size_t n = QV_TRY(read(buf, sizeof buf));
    if (n == 0) return out;
    // The file may have grown since it was opened; the cap still holds.
    if (static_cast<int64_t>(out.size() + n) > cap_)
      return fail(fmt::format("{}：文件太大（上限 {} 字节）", shown_, cap_));
    out.append(buf, n);
  }
}

Result<RootedDir> RootedDir::open(const std::string& root, Resolution how) {
  int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno(errno, "open " + root));
  return RootedDir(fd, root, how);
}

Result<RootedDir> RootedDir::openOrCreate(const std::string& root, Resolution how) {
  QV_TRY_STATUS(fs::makeDirs(root));
  return open(root, how);
}

RootedDir::RootedDir(RootedDir&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)), how_(o.how_) {
  o.fd_ = -1;
}

RootedDir& RootedDir::operator=(RootedDir&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    how_ = o.how_;
    o.fd_ = -1;
  }
  return *this;
}

RootedDir::~RootedDir() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RootedDir::pathOf(std::string_view rel) const {
  return rel.empty() ? path_ : path::join(path_, rel);
}

std::string RootedDir::anchoredPath(std::string_view name) const {
  // The kernel's link for an open descriptor leads to the folder itself,
  // whatever its path names by now.
  return fmt::format("/proc/self/fd/{}/{}", fd_, name);
}

Result<RootedDir> RootedDir::dir(std::string_view rel) const {
  int fd = openBeneath(fd_, rel, O_PATH | O_DIRECTORY, how_);
  if (fd < 0) return fail(resolveError(-fd, pathOf(rel)));
  return RootedDir(fd, pathOf(rel), how_);
}

Result<RootedDir> RootedDir::makeDirs(std::string_view rel) const {
  std::string done;
  for (const auto& c : components(rel)) {
    if (c == "." || c == "..") return fail(fmt::format("{}：不是一个文件名", pathOf(rel)));
    RootedDir parent = QV_TRY(dir(done));
    // mkdirat never follows a link of that name: an existing link is EEXIST
    // and is then resolved like any other path below.
    if (::mkdirat(parent.fd_, c.c_str(), 0755) != 0 && errno != EEXIST)
      return fail(Error::fromErrno(errno, "mkdir " + pathOf(joinRel(done, c))));
    done = joinRel(done, c);
  }
  return dir(rel);
}

Result<Entry> RootedDir::stat(std::string_view rel) const {
  Fd fd(openBeneath(fd_, rel, O_PATH, how_));
  if (fd.get() < 0) return fail(resolveError(-fd.get(), pathOf(rel)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::fromErrno(errno, "stat " + pathOf(rel)));
  return entryOf(path::baseName(std::string(rel)), st);
}

Result<Entry> RootedDir::lstat(std::string_view rel) const {
  Split s = QV_TRY(splitLast(rel));
  struct stat st {};
  // A name of this very folder needs no folder opened for it.
  if (s.parent.empty()) {
    if (::fstatat(fd_, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(Error::fromErrno(errno, "stat " + pathOf(rel)));
    return entryOf(s.name, st);
  }
  RootedDir parent = QV_TRY(dir(s.parent));
  if (::fstatat(parent.fd_, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(Error::fromErrno(errno, "stat " + pathOf(rel)));
  return entryOf(s.name, st);
}

bool RootedDir::isFile(std::string_view rel) const {
  auto e = stat(rel);
  return e && e->type == EntryType::File;
}

bool RootedDir::isDir(std::string_view rel) const {
  auto e = stat(rel);
  return e && e->type == EntryType::Dir;
}

Result<FileReader> RootedDir::openFile(std::string_view rel, int64_t cap, LastLink last) const {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the type check
  // below then refuses it.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | (last == LastLink::Refuse ? O_NOFOLLOW : 0);
  Fd fd(openBeneath(fd_, rel, flags, how_));
  std::string shown = pathOf(rel);
  if (fd.get() < 0) return fail(resolveError(-fd.get(), shown));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(Error::fromErrno(errno, "stat " + shown));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{}：不是普通文件", shown));
  if (st.st_size > cap) return fail(fmt::format("{}：文件太大（上限 {} 字节）", shown, cap));
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  Entry e = entryOf({}, st);
  return FileReader(fd.release(), std::move(shown), e.size, e.mtimeNs, cap);
}

Result<std::string> RootedDir::readFile(std::string_view rel, int64_t cap) const {
  FileReader r = QV_TRY(openFile(rel, cap));
  return r.readAll();
}

std::vector<Entry> RootedDir::list(std::string_view rel) const {
  std::vector<Entry> out;
  Fd dirFd(openBeneath(fd_, rel, O_RDONLY | O_DIRECTORY, how_));
  if (dirFd.get() < 0) return out;
  auto found = names(dirFd.get(), pathOf(rel));
  if (!found) return out;
  for (auto& n : *found) {
    struct stat st {};
    if (::fstatat(dirFd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      // Judged from the root like every other path, so a link may climb to
      // a sibling folder as long as it stays inside.
      Fd target(openBeneath(fd_, joinRel(rel, n), O_PATH, how_));
      if (target.get() < 0 || ::fstat(target.get(), &st) != 0) continue;
    }
    out.push_back(entryOf(std::move(n), st));
  }
  return out;
}

Status RootedDir::writeFile(std::string_view rel, std::string_view data, unsigned mode) const {
  Split s = QV_TRY(splitLast(rel));
  RootedDir parent = QV_TRY(dir(s.parent));
  std::string tmp = s.name + ".tmp";
  std::string shownTmp = pathOf(joinRel(s.parent, tmp));
  // A stale temporary file (or a link planted under its name) goes first; the
  // new one is created afresh and never opened through a link.
  ::unlinkat(parent.fd_, tmp.c_str(), 0);
  int fd = ::openat(parent.fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
  if (fd < 0) return fail(Error::fromErrno(errno, "open " + shownTmp));
  Fd out(fd);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(out.get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::unlinkat(parent.fd_, tmp.c_str(), 0);
      return fail(Error::fromErrno(err, "write " + shownTmp));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(out.release()) != 0) {
    int err = errno;
    ::unlinkat(parent.fd_, tmp.c_str(), 0);
    return fail(Error::fromErrno(err, "close " + shownTmp));
  }
  // A failed rename leaves the temporary file and the old file as they are.
  if (::renameat(parent.fd_, tmp.c_str(), parent.fd_, s.name.c_str()) != 0)
    return fail(Error::fromErrno(errno, "rename " + shownTmp));
  return {};
}

Status RootedDir::rename(std::string_view from, std::string_view to) const {
  Split a = QV_TRY(splitLast(from));
  Split b = QV_TRY(splitLast(to));
  RootedDir pa = QV_TRY(dir(a.parent));
  RootedDir pb = QV_TRY(dir(b.parent));
  if (::renameat(pa.fd_, a.name.c_str(), pb.fd_, b.name.c_str()) != 0)
    return fail(Error::fromErrno(errno, "rename " + pathOf(from)));
  return {};
}

Status RootedDir::remove(std::string_view rel) const {
  Split s = QV_TRY(splitLast(rel));
  RootedDir parent = QV_TRY(dir(s.parent));
  if (::unlinkat(parent.fd_, s.name.c_str(), 0) == 0) return {};
  // unlink refuses folders; an empty one is removed as such.
  if (errno == EISDIR && ::unlinkat(parent.fd_, s.name.c_str(), AT_REMOVEDIR) == 0) return {};
  return fail(Error::fromErrno(errno, "remove " + pathOf(rel)));
}

Status RootedDir::removeTree(std::string_view rel) const {
  Split s = QV_TRY(splitLast(rel));
  auto parent = dir(s.parent);
  if (!parent) return parent.error().isNotFound() ? Status{} : fail(parent.error());
  std::string shown = pathOf(rel);
  struct stat st {};
  if (::fstatat(parent->fd_, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Status{} : fail(Error::fromErrno(errno, "remove " + shown));
  if (S_ISDIR(st.st_mode)) {
    Fd sub(::openat(parent->fd_, s.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0) return fail(Error::fromErrno(errno, "remove " + shown));
    QV_TRY_STATUS(removeContents(sub.get(), shown, 0));
  }
  if (::unlinkat(parent->fd_, s.name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
      errno != ENOENT)
    return fail(Error::fromErrno(errno, "remove " + shown));
  return {};
}

Status RootedDir::walk(std::string_view rel,
                       const std::function<Status(const Entry&)>& visit) const {
  Fd start(openBeneath(fd_, rel, O_RDONLY | O_DIRECTORY, how_));
  if (start.get() < 0) return fail(resolveError(-start.get(), pathOf(rel)));
  return walkFolder(start.get(), "", pathOf(rel), 0, visit);
}

}  // namespace qv::fs
