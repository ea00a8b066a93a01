#include <windows.h>

#include <string>

#include "platform/shell_open.hpp"

namespace qv::platform {
namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// One argument quoted the way CommandLineToArgvW reads it back; plain
// arguments stay bare, since rundll32 hands the rest of its line on as it is.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace

Status OpenPath(const std::string& target) {
  std::string arg = openableTarget(target);
  if (arg.empty()) return fail("无法打开：" + target);
  // The system's own copy, never one that happens to lie beside the launcher.
  wchar_t system[MAX_PATH];
  UINT len = GetSystemDirectoryW(system, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return fail("无法启动 rundll32：找不到系统目录");
  std::wstring program = std::wstring(system, len) + L"\\rundll32.exe";
  std::wstring cmd = quoted(program) + L" url.dll,FileProtocolHandler " + quoted(widen(arg));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &si, &pi)) {
    return fail(Error::msg("无法启动 rundll32：错误 " + std::to_string(GetLastError())));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace qv::platform
