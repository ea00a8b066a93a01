/*
 * Holds the data folder's lock as a LockFileEx lock on an open file handle, which acquire() stores
 * as an integer in an InstanceLock that closes it when destroyed.
 */
#include <windows.h>

#include <utility>

#include "platform/fs.hpp"
#include "platform/instance_lock.hpp"
#include "platform/wide_text_windows.hpp"

namespace qv::platform {

Result<std::optional<InstanceLock>> InstanceLock::acquire(const std::string& dataDir) {
  QV_TRY_STATUS(fs::makeDirs(dataDir));
  std::string file = dataDir + "\\quillaven.lock";
  // Sharing is wide open so that a second launcher can still open the file and learn from
  // LockFileEx that it is locked, rather than fail here.
  HANDLE h = ::CreateFileW(widen(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("无法打开启动器的锁文件 " + file);
  // A lock on the open handle: the system releases it when the process ends.
  OVERLAPPED whole{};
  // Locks one byte at offset 0, which works on an empty file too.
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    DWORD err = ::GetLastError();
    ::CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)
      return std::optional<InstanceLock>();
    return fail("无法锁定启动器的数据文件夹 " + dataDir);
  }
  return std::optional<InstanceLock>(InstanceLock(reinterpret_cast<intptr_t>(h)));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is given up before the other's is taken over; -1 means none.
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace qv::platform
