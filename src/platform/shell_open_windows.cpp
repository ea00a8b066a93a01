/*
 * Opens a target by starting the system's rundll32 with the URL handler, without waiting for it,
 * so success means only that the process was created.
 */
#include <windows.h>

#include <string>

#include "platform/shell_open.hpp"
#include "platform/wide_text_windows.hpp"

namespace qv::platform {

Status OpenPath(const std::string& target) {
  std::string arg = openableTarget(target);
  if (arg.empty()) return fail("无法打开：" + target);
  // The system's own copy, never one that happens to lie beside the launcher.
  wchar_t system[MAX_PATH];
  UINT len = GetSystemDirectoryW(system, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return fail("无法启动 rundll32：找不到系统目录");
  std::wstring program = std::wstring(system, len) + L"\\rundll32.exe";
  // CreateProcessW may write into its command line, so this has to be a mutable string.
  std::wstring cmd = quoteArg(program) + L" url.dll,FileProtocolHandler " + quoteArg(widen(arg));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &si, &pi)) {
    return fail(Error::msg("无法启动 rundll32：错误 " + std::to_string(GetLastError())));
  }
  // Closing the handles does not end the process; kept open, they would leak with each call.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace qv::platform
