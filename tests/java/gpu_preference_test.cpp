/*
 * Tests that call ApplyGPUPreference with a recording callback, so the paths it would set and the
 * count it returns can be checked without touching the system. On Linux the calls pass no callback
 * and expect a count of zero.
 */
#include "java/gpu_preference.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "java/discovery.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

TEST(ApplyGPUPreferenceTest, SetsWindowedAndConsoleJavaAndCountsSuccesses) {
  std::vector<std::pair<std::string, bool>> calls;
  auto record = [&](const std::string& exe, bool on) -> Status {
    calls.emplace_back(exe, on);
    return {};
  };
  // Each listed path yields two calls: the path as given, then the path with "javaw.exe" turned
  // into "java.exe". The second entry holds no "javaw.exe", so it is recorded twice unchanged, and
  // two entries make 4 successes.
  int n = ApplyGPUPreference({"C:\\Java\\jdk-17\\bin\\javaw.exe", "C:\\Java\\jre8\\bin\\java.exe"},
                             true, record);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(calls,
            (std::vector<std::pair<std::string, bool>>{{"C:\\Java\\jdk-17\\bin\\javaw.exe", true},
                                                       {"C:\\Java\\jdk-17\\bin\\java.exe", true},
                                                       {"C:\\Java\\jre8\\bin\\java.exe", true},
                                                       {"C:\\Java\\jre8\\bin\\java.exe", true}}));

  // Only the first "javaw.exe" is replaced; failures are simply not counted.
  calls.clear();
  auto failConsole = [&](const std::string& exe, bool on) -> Status {
    calls.emplace_back(exe, on);
    // Matches just the derived console path. The folder named javaw.exe is the first match and
    // becomes D:\java.exe, so one of the two calls fails and the count is 1.
    if (exe.starts_with("D:\\java.exe")) return fail("denied");
    return {};
  };
  EXPECT_EQ(ApplyGPUPreference({"D:\\javaw.exe\\bin\\javaw.exe"}, false, failConsole), 1);
  EXPECT_EQ(calls[1].first, "D:\\java.exe\\bin\\javaw.exe");
  EXPECT_EQ(ApplyGPUPreference({}, true, record), 0);
}

#ifdef __linux__
TEST(ApplyGPUPreferenceTest, LinuxReportsNoPerJavaChange) {
  // The preference takes effect at launch through the environment; no Java
  // is changed, and the count says so.
  EXPECT_EQ(ApplyGPUPreference(
                {"/usr/lib/jvm/java-17-openjdk-amd64/bin/java", "/opt/jdk21/bin/java"}, true),
            0);
  testing::TempDir game, data;
  EXPECT_EQ(ApplyGPUPreference(Context::background(), game.path(), data.path(), true), 0);
}
#endif

}  // namespace
}  // namespace qv
