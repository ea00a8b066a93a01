#pragma once
// One launcher per data folder: the first start holds a lock on a file in the
// folder for as long as it runs. The system drops the lock when the process
// ends, however it ends, so the lock of a killed launcher is simply taken over.

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace qv::platform {

class InstanceLock {
 public:
  // Takes the lock of `dataDir` (made if missing). Holds nothing inside when
  // another process holds it; fails when the lock file cannot be opened.
  static Result<std::optional<InstanceLock>> acquire(const std::string& dataDir);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;
};

}  // namespace qv::platform
