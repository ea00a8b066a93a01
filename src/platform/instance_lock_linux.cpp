/*
 * Holds the data folder's lock as an flock on an open descriptor, which acquire() hands to an
 * InstanceLock that closes it, and so unlocks, when destroyed.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/fs.hpp"
#include "platform/instance_lock.hpp"

namespace qv::platform {

Result<std::optional<InstanceLock>> InstanceLock::acquire(const std::string& dataDir) {
  QV_TRY_STATUS(fs::makeDirs(dataDir));
  std::string file = dataDir + "/quillaven.lock";
  // Without O_CLOEXEC a program started by the launcher would inherit the descriptor and could
  // keep the lock after the launcher ends.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail("无法打开启动器的锁文件 " + file + "：" + std::strerror(errno));
  // A lock on the open file, not on its name: it goes with the process.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close() may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<InstanceLock>();
    return fail("无法锁定启动器的数据文件夹 " + dataDir + "：" + std::strerror(err));
  }
  return std::optional<InstanceLock>(InstanceLock(fd));
}

// The source is left at -1, so only one object closes the descriptor.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace qv::platform
