// FIXME: resolves paths by text only. Reparse points (links, junctions) are
// not yet refused below the root; the Windows side will open each component
// with FILE_FLAG_OPEN_REPARSE_POINT and check it.
#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/path.hpp"
#include "platform/fs.hpp"
#include "platform/fs_path.hpp"
#include "platform/rooted_dir.hpp"

namespace qv::fs {

namespace {

namespace stdfs = std::filesystem;

// Decides from the text of rel alone, before any method joins it to the root. The root-name test
// catches a form like "C:x", which has no leading slash yet names a drive of its own. After
// cleaning, only ".." itself or a leading "../" is refused, so a plain name such as "..cache"
// still passes.
bool leavesRoot(std::string_view rel) {
  if (rel.starts_with('/') || rel.starts_with('\\') || toPath(rel).has_root_name()) return true;
  std::string clean = path::clean(rel);
  return clean == ".." || clean.starts_with("../");
}

// The type comes from symlink_status, which looks at the link itself, so a link is listed as Link
// whatever it points to. An error leaves the type at its default. The caller picks the name: a
// base name in list and lstat, a relative path in walk.
Entry entryAt(const stdfs::path& p, std::string name) {
  Entry e;
  e.name = std::move(name);
  std::error_code ec;
  auto st = stdfs::symlink_status(p, ec);
  if (stdfs::is_symlink(st))
    e.type = EntryType::Link;
  else if (stdfs::is_directory(st))
    e.type = EntryType::Dir;
  else if (stdfs::is_regular_file(st))
    e.type = EntryType::File;
  // Listings carry the modification time as on Linux: callers sort by it and
  // key caches on it.
  if (e.type == EntryType::File || e.type == EntryType::Dir) {
    // When this lookup fails the entry is still returned, with its type set and its size and time
    // left at their defaults.
    if (auto info = fs::stat(toUtf8(p))) {
      e.size = info->size;
      e.mtimeNs = info->mtimeNs;
    }
  }
  return e;
}

}  // namespace

FileReader::FileReader(FileReader&& o) noexcept
    : fd_(o.fd_), shown_(std::move(o.shown_)), size_(o.size_), mtimeNs_(o.mtimeNs_), cap_(o.cap_) {
  // fd_ holds a read offset here, so there is nothing to close; -1 puts the source back to
  // "nothing read yet".
  o.fd_ = -1;
}
FileReader& FileReader::operator=(FileReader&& o) noexcept {
  fd_ = o.fd_;
  shown_ = std::move(o.shown_);
  size_ = o.size_;
  mtimeNs_ = o.mtimeNs_;
  cap_ = o.cap_;
  o.fd_ = -1;
  return *this;
}
FileReader::~FileReader() = default;

// Each call opens the file anew, seeks to the offset and advances it by the bytes actually read.
// With a 10-byte file and len 4, fd_ goes -1, 4, 8, 10 and the calls return 4, 4 and 2; the next
// returns 0.
Result<size_t> FileReader::read(void* data, size_t len) {
  // The stub keeps the path in shown_ and reads from an offset kept in fd_.
  std::ifstream in(toPath(shown_), std::ios::binary);
  in.seekg(fd_ < 0 ? 0 : fd_);
  in.read(static_cast<char*>(data), static_cast<std::streamsize>(len));
  size_t n = static_cast<size_t>(in.gcount());
  fd_ = (fd_ < 0 ? 0 : fd_) + static_cast<int>(n);
  return n;
}

// Leaves fd_ alone, so it can be mixed with read without moving that position. Near the end it
// returns less than len: offset 8 in a 10-byte file gives 2.
Result<size_t> FileReader::readAt(int64_t offset, void* data, size_t len) {
  std::ifstream in(toPath(shown_), std::ios::binary);
  in.seekg(offset);
  in.read(static_cast<char*>(data), static_cast<std::streamsize>(len));
  return static_cast<size_t>(in.gcount());
}

Result<std::string> FileReader::readAll() {
  std::string out = QV_TRY(fs::readFile(shown_));
  // openFile compared the size with cap earlier, but the file may have grown since, so the bytes
  // really read are measured again. Exactly cap bytes is still allowed.
  if (static_cast<int64_t>(out.size()) > cap_)
    return fail(fmt::format("{}：文件太大（上限 {} 字节）", shown_, cap_));
  return out;
}

Result<RootedDir> RootedDir::open(const std::string& root, Resolution how) {
  if (!fs::isDir(root)) return fail(Error::notFound("open " + root));
  return RootedDir(0, root, how);
}

Result<RootedDir> RootedDir::openOrCreate(const std::string& root, Resolution how) {
  QV_TRY_STATUS(fs::makeDirs(root));
  return open(root, how);
}

RootedDir::RootedDir(RootedDir&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), how_(o.how_) {}
RootedDir& RootedDir::operator=(RootedDir&& o) noexcept {
  fd_ = o.fd_;
  path_ = std::move(o.path_);
  how_ = o.how_;
  return *this;
}
RootedDir::~RootedDir() = default;

// An empty rel means the root itself. This only joins text, so methods that touch the disk call
// leavesRoot first.
std::string RootedDir::pathOf(std::string_view rel) const {
  return rel.empty() ? path_ : path::join(path_, rel);
}

std::string RootedDir::anchoredPath(std::string_view name) const { return pathOf(name); }

Result<RootedDir> RootedDir::dir(std::string_view rel) const {
  if (leavesRoot(rel)) return fail(Error::notFound(pathOf(rel) + "：路径指向文件夹之外，已拒绝"));
  return open(pathOf(rel), how_);
}

Result<RootedDir> RootedDir::makeDirs(std::string_view rel) const {
  if (leavesRoot(rel)) return fail(Error::notFound(pathOf(rel) + "：路径指向文件夹之外，已拒绝"));
  QV_TRY_STATUS(fs::makeDirs(pathOf(rel)));
  return dir(rel);
}

// Whatever is not a directory is reported as File; the Link type comes only from entryAt, through
// lstat, list and walk.
Result<Entry> RootedDir::stat(std::string_view rel) const {
  if (leavesRoot(rel)) return fail(Error::notFound(pathOf(rel) + "：路径指向文件夹之外，已拒绝"));
  auto st = QV_TRY(fs::stat(pathOf(rel)));
  Entry e{path::baseName(std::string(rel)), st.dir ? EntryType::Dir : EntryType::File, st.size,
          st.mtimeNs};
  return e;
}

Result<Entry> RootedDir::lstat(std::string_view rel) const {
  if (leavesRoot(rel)) return fail(Error::notFound(pathOf(rel) + "：路径指向文件夹之外，已拒绝"));
  std::error_code ec;
  // Testing the link's own status, not its target's, means a dangling link is still found.
  if (!stdfs::exists(stdfs::symlink_status(toPath(pathOf(rel)), ec)))
    return fail(Error::notFound("stat " + pathOf(rel)));
  return entryAt(toPath(pathOf(rel)), path::baseName(std::string(rel)));
}

bool RootedDir::isFile(std::string_view rel) const {
  auto e = stat(rel);
  return e && e->type == EntryType::File;
}

bool RootedDir::isDir(std::string_view rel) const {
  auto e = stat(rel);
  return e && e->type == EntryType::Dir;
}

Result<FileReader> RootedDir::openFile(std::string_view rel, int64_t cap, LastLink) const {
  Entry e = QV_TRY(stat(rel));
  if (e.type != EntryType::File) return fail(fmt::format("{}：不是普通文件", pathOf(rel)));
  if (e.size > cap) return fail(fmt::format("{}：文件太大（上限 {} 字节）", pathOf(rel), cap));
  return FileReader(-1, pathOf(rel), e.size, e.mtimeNs, cap);
}

Result<std::string> RootedDir::readFile(std::string_view rel, int64_t cap) const {
  FileReader r = QV_TRY(openFile(rel, cap));
  return r.readAll();
}

std::vector<Entry> RootedDir::list(std::string_view rel) const {
  std::vector<Entry> out;
  if (leavesRoot(rel)) return out;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, and an error midway ends the loop with the
  // entries gathered so far; neither is reported to the caller.
  for (stdfs::directory_iterator it(toPath(pathOf(rel)), ec), end; !ec && it != end;
       it.increment(ec))
    out.push_back(entryAt(it->path(), toUtf8(it->path().filename())));
  return out;
}

Status RootedDir::writeFile(std::string_view rel, std::string_view data, unsigned mode) const {
  if (leavesRoot(rel)) return fail(Error::notFound(pathOf(rel) + "：路径指向文件夹之外，已拒绝"));
  return fs::writeFileAtomic(pathOf(rel), data, mode);
}

Status RootedDir::rename(std::string_view from, std::string_view to) const {
  // Both ends are checked, since either one could name a place outside the root.
  if (leavesRoot(from) || leavesRoot(to)) return fail("路径指向文件夹之外，已拒绝");
  return fs::rename(pathOf(from), pathOf(to));
}

Status RootedDir::remove(std::string_view rel) const {
  if (leavesRoot(rel)) return fail(Error::notFound(pathOf(rel) + "：路径指向文件夹之外，已拒绝"));
  std::error_code ec;
  // The result has three cases: true means removed, false without an error means nothing was
  // there, and false with an error is a real failure, such as a folder that is not empty.
  if (stdfs::remove(toPath(pathOf(rel)), ec)) return {};
  // Nothing of that name is "not found", as on Linux, so callers can let it pass.
  if (!ec) return fail(Error::notFound("remove " + pathOf(rel)));
  return fail(Error::msg("remove " + pathOf(rel) + ": " + ec.message()));
}

// Unlike remove, a missing path counts as success, because remove_all then removes nothing and
// sets no error.
Status RootedDir::removeTree(std::string_view rel) const {
  if (leavesRoot(rel)) return fail(Error::notFound(pathOf(rel) + "：路径指向文件夹之外，已拒绝"));
  std::error_code ec;
  stdfs::remove_all(toPath(pathOf(rel)), ec);
  if (ec) return fail(Error::msg("remove " + pathOf(rel) + ": " + ec.message()));
  return {};
}

// Visits a folder before its contents and does not descend into directory symlinks. Names are
// relative to rel, not to the root: walking "a" reports a/b/c.txt as "b/c.txt". The first failing
// visit ends the walk with its status, and unlike list, an iteration error is returned.
Status RootedDir::walk(std::string_view rel,
                       const std::function<Status(const Entry&)>& visit) const {
  if (leavesRoot(rel)) return fail(Error::notFound(pathOf(rel) + "：路径指向文件夹之外，已拒绝"));
  stdfs::path start = toPath(pathOf(rel));
  std::error_code ec;
  stdfs::recursive_directory_iterator it(start, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // The generic form keeps "/" between names; the wide path takes it as it is.
    Entry e = entryAt(it->path(),
                      toUtf8(stdfs::path(it->path().lexically_relative(start).generic_wstring())));
    QV_TRY_STATUS(visit(e));
  }
  if (ec) return fail(Error::msg("walk " + pathOf(rel) + ": " + ec.message()));
  return {};
}

}  // namespace qv::fs
