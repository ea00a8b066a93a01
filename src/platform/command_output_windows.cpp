/*
 * Starts a program without a console window, gathers its output from a pipe and then waits for its
 * exit code. The reading loop leaves when the pipe closes or when it is empty at the deadline; the
 * wait after it decides between a result and a timeout.
 */
#include <windows.h>

#include "platform/command_output.hpp"
#include "platform/wide_text_windows.hpp"

namespace qv::platform {

Result<CommandOutput> runCommand(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout, size_t maxBytes) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return fail(Error::msg("CreatePipe 失败"));
  // The pipe was created with both ends inheritable; the child needs only the write end.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  std::wstring cmd = quoteArg(widen(program));
  for (const std::string& a : args) cmd += L" " + quoteArg(widen(a));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  std::wstring exe = widen(program);
  // CreateProcessW may modify the command line, so it gets the writable buffer of cmd.
  BOOL ok = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                           nullptr, nullptr, &si, &pi);
  // While this handle is open the pipe never counts as closed, and the loop below would run to the
  // deadline.
  CloseHandle(writeEnd);
  if (!ok) {
    CloseHandle(readEnd);
    return fail(Error::msg("无法启动 " + program));
  }

  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
  CommandOutput result;
  char buf[4096];
  for (;;) {
    DWORD avail = 0;
    // Peeking first keeps ReadFile from blocking on an empty pipe past the deadline.
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr)) break;  // closed
    if (avail == 0) {
      if (GetTickCount64() >= deadline) break;
      Sleep(5);
      continue;
    }
    DWORD n = 0;
    if (!ReadFile(readEnd, buf, sizeof buf, &n, nullptr) || n == 0) break;
    size_t room = maxBytes > result.output.size() ? maxBytes - result.output.size() : 0;
    result.output.append(buf, std::min<size_t>(room, n));
  }
  CloseHandle(readEnd);

  ULONGLONG now = GetTickCount64();
  // The values are unsigned, so a passed deadline must be caught before subtracting.
  DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
  if (WaitForSingleObject(pi.hProcess, wait) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    // TerminateProcess only requests the end; this waits until it has happened.
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return fail(Error::msg(program + " 运行超时"));
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  result.exitCode = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return result;
}

}  // namespace qv::platform
