#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/fs_path.hpp"

namespace qv::testing {

namespace {

// "/" between the parts on Windows too, as path() and file() give them.
std::string generic(const std::filesystem::path& p) {
  std::string text = fs::toUtf8(p);
#ifdef _WIN32
  std::replace(text.begin(), text.end(), '\\', '/');
#endif
  return text;
}

}  // namespace

TempDir::TempDir() {
  // A name nobody holds yet: create_directory fails for one that exists.
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("qvtest-" + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      // "/" between the parts on Windows too ("C:/Users/..."): the system takes
      // it, and the paths go into JSON texts and expected values unescaped.
      const std::u8string generic = candidate.generic_u8string();
      path_.assign(generic.begin(), generic.end());
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore write permission on anything a test locked down, then remove.
  for (auto it = std::filesystem::recursive_directory_iterator(fs::toPath(path_), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(fs::toPath(path_), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(fs::toPath(path_), ec);
}

std::string TempDir::write(const std::string& rel, const std::string& content) const {
  std::filesystem::path p = fs::toPath(path_) / fs::toPath(rel);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
  return generic(p);
}

std::string TempDir::mkdir(const std::string& rel) const {
  std::filesystem::path p = fs::toPath(path_) / fs::toPath(rel);
  std::filesystem::create_directories(p);
  return generic(p);
}

std::string TempDir::read(const std::string& rel) const {
  std::ifstream in(fs::toPath(path_) / fs::toPath(rel), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string fixturesDir() {
#ifdef QV_FIXTURES_DIR
  std::string dir = QV_FIXTURES_DIR;
#else
  std::string dir;
#endif
  // A non-empty variable overrides the built-in folder; an empty one is ignored.
  if (const char* env = std::getenv("QV_FIXTURES"); env && *env) dir = env;
  std::error_code ec;
  if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return {};
  return dir;
}

namespace {

// The C runtime's own call on Windows keeps its copy and the process's in step.
void setVariable(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unsetVariable(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");
#else
  ::unsetenv(name.c_str());
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = old;
  }
  setVariable(name_, value);
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setVariable(name_, old_);
  } else {
    unsetVariable(name_);
  }
}

}  // namespace qv::testing
