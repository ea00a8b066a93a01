/*
 * Applies one graphics choice to a set of Java executables through three overloads that call one
 * another. The first gathers the paths from discovery, the second supplies the platform's setter,
 * and the third makes the changes and counts them.
 */
#include "java/gpu_preference.hpp"

#include "java/discovery.hpp"
#include "platform/gpu_preference.hpp"

namespace qv {

int ApplyGPUPreference(const Context& ctx, const std::string& gameDir, const std::string& dataDir,
                       bool on) {
  std::vector<std::string> executables;
  for (const Java& java : DetectJava(ctx, gameDir, dataDir, JavaScan::Cached))
    executables.push_back(java.Path);
  return ApplyGPUPreference(executables, on);
}

int ApplyGPUPreference(const std::vector<std::string>& javaExecutables, bool on) {
  return ApplyGPUPreference(javaExecutables, on, platform::SetGPUPreference);
}

int ApplyGPUPreference(const std::vector<std::string>& javaExecutables, bool on,
                       const GpuPreferenceSetter& set) {
  int changed = 0;
  // Both names are set even when they are equal, so one Java can add 2 to the count whatever its
  // path.
  for (const std::string& windowed : javaExecutables) {
    std::string console = windowed;
    if (size_t at = console.find("javaw.exe"); at != std::string::npos)
      console.replace(at, 9, "java.exe");
    if (set(windowed, on)) ++changed;
    if (set(console, on)) ++changed;
  }
  return changed;
}

}  // namespace qv
