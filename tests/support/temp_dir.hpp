#pragma once
// A fresh temporary folder per test, removed afterwards.

#include <gtest/gtest.h>

#include <string>

namespace qv::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes a file (parents created) and returns its full path, with "/"
  // between the parts as file() gives it.
  std::string write(const std::string& rel, const std::string& content) const;
  std::string mkdir(const std::string& rel) const;
  std::string read(const std::string& rel) const;

 private:
  std::string path_;
};

// A test fixture with its own TempDir.
class SandboxedTest : public ::testing::Test {
 protected:
  TempDir sandbox;
};

// The shared real-world sample files, or empty when they are not here.
std::string fixturesDir();

// Sets an environment variable for the scope of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace qv::testing

// Skips the current test when the shared fixtures folder is absent.
#define QV_REQUIRE_FIXTURES()                                                \
  do {                                                                       \
    if (::qv::testing::fixturesDir().empty()) GTEST_SKIP() << "no fixtures"; \
  } while (0)

// Makes a FIFO at `path` for a test that shows a reader refusing one; a test
// on Windows, whose file systems have none, is skipped there.
#ifdef _WIN32
#define QV_MAKE_FIFO_OR_SKIP(path) GTEST_SKIP() << "Windows file systems have no FIFOs"
#else
#include <sys/stat.h>
#define QV_MAKE_FIFO_OR_SKIP(path) ASSERT_EQ(::mkfifo((path).c_str(), 0644), 0)
#endif
