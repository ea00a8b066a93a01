#include "fuzz_support.hpp"

#include <cstdlib>
#include <filesystem>

namespace qv::fuzz {

std::string scratchDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/qv-fuzz-XXXXXX";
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
