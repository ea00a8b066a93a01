#pragma once
// Asking the system to run a program on the high-performance graphics
// adapter of a machine with two.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qv::platform {

// Windows keeps the choice per executable as a string value under this key of
// the current user; the value's name is the executable's full path.
inline constexpr std::wstring_view kGpuPreferenceKey =
    L"Software\\Microsoft\\DirectX\\UserGpuPreferences";
inline constexpr std::wstring_view kGpuPreferenceHighPerformance = L"GpuPreference=2;";

// On: prefers the high-performance adapter for the executable; off: drops the
// preference (having none is fine). Where the choice is made per launch
// instead (see gpuOffloadEnvironment), nothing is stored and this says so
// with an error.
Status SetGPUPreference(const std::string& executable, bool on);

// Environment variables that send a process to the discrete adapter when set
// on it at start; empty where the preference is stored instead.
std::vector<std::pair<std::string, std::string>> gpuOffloadEnvironment();
// The same for a machine with or without the NVIDIA driver: its variables
// break OpenGL where that driver is missing, so only DRI_PRIME is set there.
std::vector<std::pair<std::string, std::string>> gpuOffloadEnvironmentFor(bool nvidiaDriver);

}  // namespace qv::platform
