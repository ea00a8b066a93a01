/*
 * Builds an Error from a Win32 code by joining the caller's words, the system's message when there
 * is one, and the number.
 */
#include "platform/system_error_windows.hpp"

#include <string>

#include "platform/wide_text_windows.hpp"

namespace qv::platform {

Error windowsError(DWORD code, std::string_view what) {
  std::string text(what);
  text += ": ";
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n > 0 && buf) {
    std::string sys = narrow(buf);
    // System messages usually end in a full stop and a line break; trimming them turns "Access is
    // denied.\r\n" into "Access is denied", so the number follows on the same line.
    while (!sys.empty() && (sys.back() == '\n' || sys.back() == '\r' || sys.back() == '.'))
      sys.pop_back();
    text += sys + " ";
  }
  if (buf) LocalFree(buf);
  text += "(错误 " + std::to_string(code) + ")";
  bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return Error::ofKind(missing ? ErrorKind::NotFound : ErrorKind::Plain, std::move(text));
}

}  // namespace qv::platform
