/*
 * Makes and recognises symbolic links for tests, and tells why a system cannot make them. On
 * Windows symlinksMissing finds out by making one with makeSymlink, which in turn confirms its
 * result with isSymlink.
 */
#include "support/links.hpp"

#include <filesystem>
#include <system_error>

#include "platform/fs_path.hpp"

#ifdef _WIN32
#include <windows.h>

#include "support/temp_dir.hpp"
#endif

namespace qv::testing {

#ifdef _WIN32

namespace {

std::wstring wide(const std::string& utf8) {
  std::wstring out(utf8.size(), L'\0');
  // UTF-16 never needs more units than UTF-8 has bytes, so the buffer suffices; it is then cut to
  // the count written, or to nothing on failure.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                                static_cast<int>(out.size()));
  out.resize(n > 0 ? n : 0);
  for (auto& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

}  // namespace

bool makeSymlink(const std::string& target, const std::string& at) {
  // A relative target is taken from the link's folder, as on Linux.
  std::filesystem::path resolved = fs::toPath(target).is_absolute()
                                       ? fs::toPath(target)
                                       : fs::toPath(at).parent_path() / fs::toPath(target);
  std::error_code ec;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // Windows distinguishes links to folders from links to files, so the target should exist before
  // its link is made.
  if (std::filesystem::is_directory(resolved, ec)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!::CreateSymbolicLinkW(wide(at).c_str(), wide(target).c_str(), flags)) return false;
  // wine reports success without making the link.
  return isSymlink(at);
}

bool isSymlink(const std::string& path) {
  // Reads the attributes of the link itself, so a link whose target is gone still counts.
  DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string symlinksMissing() {
  // Probed once per process; later calls reuse the answer, and an empty text means links work.
  static const std::string why = [] {
    TempDir probe;
    std::string target = probe.write("target", "x");
    if (makeSymlink(target, probe.file("link"))) return std::string();
    return std::string(
        "this system makes no symbolic links (Windows without the right to make them, or wine, "
        "which reports them made and makes none)");
  }();
  return why;
}

#else

bool makeSymlink(const std::string& target, const std::string& at) {
  std::error_code ec;
  std::filesystem::create_symlink(fs::toPath(target), fs::toPath(at), ec);
  return !ec;
}

bool isSymlink(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(fs::toPath(path), ec);
}

std::string symlinksMissing() { return {}; }

#endif

}  // namespace qv::testing
