#include "platform/gpu_preference.hpp"

#include <unistd.h>

namespace qv::platform {

// PRIME render offload is chosen per process through its environment, which
// the launch sets; there is no per-program setting to store, and saying one
// was stored would be untrue.
Status SetGPUPreference(const std::string&, bool) {
  return fail("Linux 上不为单个 Java 保存显卡偏好：独立显卡设置会在每次启动游戏时生效");
}

std::vector<std::pair<std::string, std::string>> gpuOffloadEnvironmentFor(bool nvidiaDriver) {
  if (!nvidiaDriver) return {{"DRI_PRIME", "1"}};
  return {{"DRI_PRIME", "1"},
          {"__NV_PRIME_RENDER_OFFLOAD", "1"},
          {"__GLX_VENDOR_LIBRARY_NAME", "nvidia"}};
}

std::vector<std::pair<std::string, std::string>> gpuOffloadEnvironment() {
  return gpuOffloadEnvironmentFor(::access("/proc/driver/nvidia/version", F_OK) == 0);
}

}  // namespace qv::platform
