/*
 * Checks which folders resolvePaths picks for the launcher's data and for its base, without
 * touching the real environment or disk. Each table row describes a pretend machine, run() turns
 * it into the two lookups that resolvePaths asks for, and the test compares both resulting paths.
 * The system's facts are passed in as well, so the Windows and Linux rules are both tested
 * whatever the host. Only the last test asks the real machine.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace qv::platform {
namespace {

// A variable missing from env reads as empty, and a path missing from dirs is no folder.
struct Machine {
  std::map<std::string, std::string> env;
  std::set<std::string> dirs;
};

DataPaths run(const HostFacts& facts, const std::string& program, const Machine& m) {
  // The lambdas hold m by reference, which is enough because they are used only within this call.
  PathInputs in{
      .programDir = program,
      .env =
          [&](const std::string& k) {
            auto it = m.env.find(k);
            return it == m.env.end() ? std::string() : it->second;
          },
      .isDir = [&](const std::string& p) { return m.dirs.count(p) > 0; },
  };
  return resolvePaths(facts, in);
}

// QUILLAVEN_DATA beats even a .minecraft folder beside the program, and sets both paths. That
// .minecraft folder moves both paths to the program, while a Quillaven folder there moves only
// dataDir and leaves baseDir at APPDATA.
TEST(PathsTest, WindowsRules) {
  const std::string prog = "C:\\Games\\QV";
  const std::string appdata = "C:\\Users\\a\\AppData\\Roaming";
  struct Case {
    const char* name;
    Machine m;
    std::string data, base;
  } cases[] = {
      {"appdata only", {{{"APPDATA", appdata}}, {}}, appdata + "\\Quillaven", appdata},
      {"no appdata", {{}, {}}, prog + "\\Quillaven", prog},
      {"portable game folder",
       {{{"APPDATA", appdata}}, {prog + "\\.minecraft"}},
       prog + "\\Quillaven",
       prog},
      {"data folder beside program",
       {{{"APPDATA", appdata}}, {prog + "\\Quillaven"}},
       prog + "\\Quillaven",
       appdata},
      {"forced",
       {{{"APPDATA", appdata}, {"QUILLAVEN_DATA", "D:\\qv"}}, {prog + "\\.minecraft"}},
       "D:\\qv",
       "D:\\qv"},
  };
  for (const auto& c : cases) {
    DataPaths got = run(windowsFacts(), prog, c.m);
    EXPECT_EQ(got.dataDir, c.data) << c.name;
    EXPECT_EQ(got.baseDir, c.base) << c.name;
  }
}

// XDG_DATA_HOME moves only dataDir: with "/xdg" the data goes to /xdg/Quillaven while baseDir
// stays /home/a.
TEST(PathsTest, LinuxRules) {
  const std::string prog = "/opt/qv";
  struct Case {
    const char* name;
    Machine m;
    std::string data, base;
  } cases[] = {
      {"home", {{{"HOME", "/home/a"}}, {}}, "/home/a/.local/share/Quillaven", "/home/a"},
      {"xdg data home",
       {{{"HOME", "/home/a"}, {"XDG_DATA_HOME", "/xdg"}}, {}},
       "/xdg/Quillaven",
       "/home/a"},
      {"relative xdg ignored",
       {{{"HOME", "/home/a"}, {"XDG_DATA_HOME", "rel"}}, {}},
       "/home/a/.local/share/Quillaven",
       "/home/a"},
      {"no home", {{}, {}}, "/opt/qv/Quillaven", "/opt/qv"},
      {"portable",
       {{{"HOME", "/home/a"}, {"XDG_DATA_HOME", "/xdg"}}, {"/opt/qv/.minecraft"}},
       "/opt/qv/Quillaven",
       "/opt/qv"},
      {"data beside",
       {{{"HOME", "/home/a"}}, {"/opt/qv/Quillaven"}},
       "/opt/qv/Quillaven",
       "/home/a"},
      {"forced",
       {{{"HOME", "/home/a"}, {"QUILLAVEN_DATA", "/tmp/qv"}}, {"/opt/qv/Quillaven"}},
       "/tmp/qv",
       "/tmp/qv"},
  };
  for (const auto& c : cases) {
    DataPaths got = run(linuxFacts(), prog, c.m);
    EXPECT_EQ(got.dataDir, c.data) << c.name;
    EXPECT_EQ(got.baseDir, c.base) << c.name;
  }
}

TEST(PathsTest, ExecutableDirHoldsThisTest) {
  std::string dir = executableDir();
  // Stops here on an empty result, since front() and substr(1, 2) below need at least one
  // character.
  ASSERT_FALSE(dir.empty());
  // Absolute: "/..." on Linux, a drive's "X:\..." on Windows.
  if (host().osName == "windows") {
    EXPECT_EQ(dir.substr(1, 2), ":\\") << dir;
  } else {
    EXPECT_EQ(dir.front(), '/');
  }
}

}  // namespace
}  // namespace qv::platform
