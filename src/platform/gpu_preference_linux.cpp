#include "platform/gpu_preference.hpp"

namespace qv::platform {

// PRIME render offload is chosen per process through its environment, which
// the launch sets; there is no per-program setting to keep.
Status SetGPUPreference(const std::string&, bool) { return {}; }

std::vector<std::pair<std::string, std::string>> gpuOffloadEnvironment() {
  return {{"DRI_PRIME", "1"},
          {"__NV_PRIME_RENDER_OFFLOAD", "1"},
          {"__GLX_VENDOR_LIBRARY_NAME", "nvidia"}};
}

}  // namespace qv::platform
