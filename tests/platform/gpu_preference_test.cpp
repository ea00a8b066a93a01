/*
 * Pins the registry strings used on Windows and, on Linux, the environment variables that send
 * rendering to the other GPU. The Linux part checks the list for both driver cases first, then
 * that the detecting function picks the one that fits this machine.
 */
#include "platform/gpu_preference.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace qv::platform {
namespace {

TEST(GpuPreferenceTest, WindowsRegistryValue) {
  EXPECT_EQ(kGpuPreferenceKey, L"Software\\Microsoft\\DirectX\\UserGpuPreferences");
  EXPECT_EQ(kGpuPreferenceHighPerformance, L"GpuPreference=2;");
}

#ifdef __linux__
TEST(GpuPreferenceTest, LinuxOffloadsThroughTheEnvironment) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(gpuOffloadEnvironmentFor(false), (Env{{"DRI_PRIME", "1"}}));
  EXPECT_EQ(gpuOffloadEnvironmentFor(true), (Env{{"DRI_PRIME", "1"},
                                                 {"__NV_PRIME_RENDER_OFFLOAD", "1"},
                                                 {"__GLX_VENDOR_LIBRARY_NAME", "nvidia"}}));
  // The test looks for the driver itself, so it passes with or without an NVIDIA card.
  bool nvidia = ::access("/proc/driver/nvidia/version", F_OK) == 0;
  EXPECT_EQ(gpuOffloadEnvironment(), gpuOffloadEnvironmentFor(nvidia));
  // Nothing is stored per program, and no success is claimed for it.
  EXPECT_FALSE(SetGPUPreference("/usr/lib/jvm/java-17/bin/java", true));
  EXPECT_FALSE(SetGPUPreference("/usr/lib/jvm/java-17/bin/java", false));
}
#endif

}  // namespace
}  // namespace qv::platform
