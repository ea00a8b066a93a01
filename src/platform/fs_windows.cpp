// Files on Windows through the UTF-16 entry points, so any path the player's
// folders hold works. Files are opened sharing read, write and delete, so
// others may still read, write, rename or delete them (a file open here is
// still not replaced by a move until it is closed: Windows refuses that).
// Windows has no permission bits of this kind: the mode arguments are not used.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>

#include "core/path.hpp"
#include "platform/fs.hpp"
#include "platform/system_error_windows.hpp"
#include "platform/wide_text_windows.hpp"

namespace qv::fs {

using platform::lastWindowsError;
using platform::widen;
using platform::windowsError;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A C runtime descriptor over a handle, so the classes keep one int each.
Result<int> openHandle(const std::string& path, DWORD access, DWORD disposition,
                       std::string_view what) {
  HANDLE h = CreateFileW(widen(path).c_str(), access, kShareAll, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastWindowsError(std::string(what) + " " + path));
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                           access == GENERIC_READ ? _O_RDONLY : _O_WRONLY);
  if (fd < 0) {
    CloseHandle(h);
    return fail(Error::msg(std::string(what) + " " + path + ": 无法取得文件描述符"));
  }
  return fd;
}

OVERLAPPED at(int64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xffffffffu);
  o.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return o;
}

bool attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

// While another thread or process replaces the same target, or a reader
// opened it without sharing delete (a virus scanner, the game), Windows
// refuses the move for a moment: it is tried again for up to about a second.
Status moveOver(const std::string& from, const std::string& to) {
  std::wstring src = widen(from), dst = widen(to);
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    DWORD err = GetLastError();
    bool busy = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION;
    if (!busy || attempt >= 200) return fail(windowsError(err, "rename " + from));
    Sleep(attempt < 10 ? 0 : 5);
  }
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  std::string out;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (attributes(path, data) && data.nFileSizeLow > 0 && data.nFileSizeHigh == 0)
    out.reserve(data.nFileSizeLow);
  QV_TRY_STATUS(readChunks(path, [&](std::string_view piece) { out.append(piece); }));
  return out;
}

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode,
                       TempName temp) {
  std::string tmp = path + ".tmp";
  OutFile out = temp == TempName::Fixed ? QV_TRY(OutFile::create(tmp, mode))
                                        : QV_TRY(OutFile::createUnique(tmp, mode));
  Status written = out.write(data);
  if (written) written = out.close();
  if (!written) {
    remove(tmp);
    return written;
  }
  // A failed move leaves the temporary file and the old file as they are.
  return moveOver(tmp, path);
}

namespace {

// The folder above `path`, for either separator: Windows takes "\\" and "/"
// alike, and paths joined by the system's rules mix them.
std::string parentFolder(const std::string& path) {
  size_t end = path.find_last_not_of("/\\");
  if (end == std::string::npos) return path;
  size_t cut = path.find_last_of("/\\", end);
  if (cut == std::string::npos) return path;
  size_t keep = path.find_last_not_of("/\\", cut);
  return keep == std::string::npos ? path.substr(0, 1) : path.substr(0, keep + 1);
}

}  // namespace

Status makeDirs(const std::string& path) {
  if (path.empty() || isDir(path)) return {};
  std::string parent = parentFolder(path);
  if (parent != path) QV_TRY_STATUS(makeDirs(parent));
  // A drive root ("C:") cannot be created and needs not be.
  if (path.size() == 2 && path[1] == ':') return {};
  if (!CreateDirectoryW(widen(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(lastWindowsError("mkdir " + path));
  }
  if (!isDir(path)) return fail(Error::msg("mkdir " + path + ": not a directory"));
  return {};
}

Result<OutFile> OutFile::create(const std::string& path, unsigned) {
  int fd = QV_TRY(openHandle(path, GENERIC_WRITE, CREATE_ALWAYS, "open"));
  return OutFile(fd, path);
}

Result<OutFile> OutFile::createNew(const std::string& path, unsigned) {
  // CREATE_NEW fails on anything of that name, a reparse point included, so
  // nothing is ever opened through a link.
  int fd = QV_TRY(openHandle(path, GENERIC_WRITE, CREATE_NEW, "open"));
  return OutFile(fd, path);
}

Result<OutFile> OutFile::createUnique(std::string& path, unsigned) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path + "." + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(counter.fetch_add(1));
    HANDLE h = CreateFileW(widen(name).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return fail(lastWindowsError("create " + name));
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY);
    if (fd < 0) {
      CloseHandle(h);
      return fail(Error::msg("create " + name + ": 无法取得文件描述符"));
    }
    path = name;
    return OutFile(fd, name);
  }
  return fail(Error::msg("create " + path + ": 找不到未被占用的临时文件名"));
}

void detail::OpenFile::closeQuietly() noexcept {
  if (fd_ >= 0) _close(fd_);
}

Status OutFile::write(const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    DWORD n = 0;
    DWORD piece = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
    if (!WriteFile(handleOf(fd_), p, piece, &n, nullptr)) {
      return fail(lastWindowsError("write " + path_));
    }
    p += n;
    len -= n;
  }
  return {};
}

// Positioned writes on a handle opened for ordinary I/O move its file
// pointer; writeAt and write are never mixed on one file.
Status OutFile::writeAt(int64_t offset, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    OVERLAPPED o = at(offset);
    DWORD n = 0;
    DWORD piece = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
    if (!WriteFile(handleOf(fd_), p, piece, &n, &o)) {
      return fail(lastWindowsError("write " + path_));
    }
    p += n;
    offset += n;
    len -= n;
  }
  return {};
}

Status OutFile::resize(int64_t size) {
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = size;
  if (!SetFileInformationByHandle(handleOf(fd_), FileEndOfFileInfo, &info, sizeof info)) {
    return fail(lastWindowsError("truncate " + path_));
  }
  return {};
}

Status OutFile::close() {
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && _close(fd) != 0) return fail(Error::fromErrno(errno, "close " + path_));
  return {};
}

Result<InFile> InFile::open(const std::string& path) {
  int fd = QV_TRY(openHandle(path, GENERIC_READ, OPEN_EXISTING, "open"));
  return InFile(fd, path);
}

Status InFile::readAt(int64_t offset, void* data, size_t len) const {
  char* p = static_cast<char*>(data);
  while (len > 0) {
    OVERLAPPED o = at(offset);
    DWORD n = 0;
    DWORD piece = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
    if (!ReadFile(handleOf(fd_), p, piece, &n, &o)) {
      if (GetLastError() == ERROR_HANDLE_EOF)
        n = 0;
      else
        return fail(lastWindowsError("read " + path_));
    }
    if (n == 0) return fail(Error::msg("read " + path_ + ": unexpected end of file"));
    p += n;
    offset += n;
    len -= n;
  }
  return {};
}

Status rename(const std::string& from, const std::string& to) { return moveOver(from, to); }

void remove(const std::string& path) { DeleteFileW(widen(path).c_str()); }

Status readChunks(const std::string& path, const std::function<void(std::string_view)>& take) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastWindowsError("open " + path));
  std::string buf(65536, '\0');
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      Error e = lastWindowsError("read " + path);
      CloseHandle(h);
      return fail(std::move(e));
    }
    if (n == 0) break;
    take(std::string_view(buf.data(), n));
  }
  CloseHandle(h);
  return {};
}

bool isDir(const std::string& path) {
  DWORD a = GetFileAttributesW(widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFile(const std::string& path) {
  DWORD a = GetFileAttributesW(widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const std::string& path) {
  return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<FileStat> stat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!attributes(path, data)) return fail(lastWindowsError("stat " + path));
  // FILETIME counts 100 ns steps since 1601-01-01.
  uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                   data.ftLastWriteTime.dwLowDateTime;
  constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
  int64_t ns = (static_cast<int64_t>(ticks) - static_cast<int64_t>(kUnixEpochTicks)) * 100;
  int64_t size =
      static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  bool dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return FileStat{dir ? 0 : size, ns, dir};
}

}  // namespace qv::fs
