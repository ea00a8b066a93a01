#include "fuzz_support.hpp"

#include <cstdlib>
#include <filesystem>

namespace qv::fuzz {

std::string scratchDir() {
  static const std::string dir = [] {
    // A memory file system where there is one: these targets write files on
    // every run, and a disk makes them ten times slower for the same code.
    const char* base = std::getenv("TMPDIR");
    std::error_code ec;
    std::string root = base && *base                                   ? base
                       : std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm"
                                                                       : "/tmp";
    std::string templ = root + "/qv-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) std::abort();
    static std::string made = templ;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return templ;
  }();
  return dir;
}

}  // namespace qv::fuzz
