/*
 * Sets a modification time in one of two ways: through a Windows file handle, which also works for
 * folders, or through std::filesystem elsewhere. Both report failure as false and do not throw for
 * a failed system call.
 */
#include "support/file_times.hpp"

#include <chrono>
#include <system_error>

#include "platform/fs_path.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv::testing {

#ifdef _WIN32

bool setModified(const std::string& path, std::filesystem::file_time_type when) {
  // A folder opens only with backup semantics; writing attributes is enough.
  HANDLE h = ::CreateFileW(fs::toPath(path).wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // FILETIME counts 100 ns steps since 1601-01-01.
  auto sinceUnix = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::file_clock::to_sys(when).time_since_epoch());
  constexpr int64_t kUnixEpochTicks = 116444736000000000;
  // One second after 1970 is 1000000000 ns, or 10000000 steps, giving 116444736010000000. The
  // offset keeps dates between 1601 and 1970 positive.
  auto ticks = static_cast<uint64_t>(sinceUnix.count() / 100 + kUnixEpochTicks);
  FILETIME t{static_cast<DWORD>(ticks & 0xffffffffu), static_cast<DWORD>(ticks >> 32)};
  // The null pointers leave creation and access time unchanged.
  bool ok = ::SetFileTime(h, nullptr, nullptr, &t) != 0;
  ::CloseHandle(h);
  return ok;
}

#else

bool setModified(const std::string& path, std::filesystem::file_time_type when) {
  std::error_code ec;
  std::filesystem::last_write_time(fs::toPath(path), when, ec);
  return !ec;
}

#endif

}  // namespace qv::testing
