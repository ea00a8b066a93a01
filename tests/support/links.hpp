#pragma once
// Symbolic links for tests that show a link planted in a folder is not
// followed. Linux makes them always; Windows only where the user may (an
// administrator, or developer mode), and wine answers that it made one while
// making nothing, so a test there is skipped with that reason.

#include <gtest/gtest.h>

#include <string>

namespace qv::testing {

// Why symbolic links cannot be made here, or empty when they can.
std::string symlinksMissing();
// Makes a link at `at` naming `target` (a file or a folder, absolute or
// relative to the link's folder); false when it could not be made.
bool makeSymlink(const std::string& target, const std::string& at);
// Whether `path` itself is a symbolic link (not what it names).
bool isSymlink(const std::string& path);

}  // namespace qv::testing

// Skips the rest of the current test where symbolic links cannot be made.
#define QV_REQUIRE_SYMLINKS()                                                                  \
  do {                                                                                         \
    if (std::string why = ::qv::testing::symlinksMissing(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)
