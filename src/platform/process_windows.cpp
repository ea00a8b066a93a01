#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/process.hpp"
#include "platform/system_error_windows.hpp"
#include "platform/wide_text_windows.hpp"

namespace qv::platform {

namespace {
// The launcher's environment block with the extra variables set on top
// (names compared without regard to letter case, as Windows does).
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  // The block is a run of zero-terminated strings closed by an empty one, so each step skips the
  // text and its terminator.
  for (const wchar_t* p = env; p && *p; p += wcslen(p) + 1) {
    std::wstring entry(p);
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      // The "=" belongs to the comparison, so an extra PATH replaces "Path=..." but leaves
      // "PATHEXT=..." alone.
      std::wstring n = widen(name) + L"=";
      if (entry.size() >= n.size() && _wcsnicmp(entry.c_str(), n.c_str(), n.size()) == 0) {
        replaced = true;
        break;
      }
    }
    if (!replaced) block += entry + L'\0';
  }
  if (env) FreeEnvironmentStringsW(env);
  for (const auto& [name, value] : extra) block += widen(name) + L"=" + widen(value) + L'\0';
  // A second zero after the last entry marks the end of the block.
  block += L'\0';
  return block;
}

class WindowsProcess final : public Process {
 public:
  WindowsProcess(HANDLE process, HANDLE out, HANDLE err, bool raised)
      : process_(process), out_(out), err_(err), raised_(raised) {}
  ~WindowsProcess() override {
    CloseHandle(out_);
    CloseHandle(err_);
    CloseHandle(process_);
  }

  bool priorityRaised() const override { return raised_; }

  Result<size_t> read(Stream s, char* buf, size_t len) override {
    if (stopped_.load()) return 0;
    DWORD n = 0;
    if (!ReadFile(s == Stream::Out ? out_ : err_, buf, static_cast<DWORD>(len), &n, nullptr)) {
      DWORD err = GetLastError();
      // A broken pipe means that every write end is closed, which is the normal end of the output
      // rather than a failure.
      if (err == ERROR_BROKEN_PIPE || err == ERROR_OPERATION_ABORTED || stopped_.load()) return 0;
      return fail(Error::msg("读取进程输出失败"));
    }
    return static_cast<size_t>(n);
  }

  void stopReading() override {
    stopped_.store(true);
    // Wakes reads already blocked on either pipe.
    CancelIoEx(out_, nullptr);
    CancelIoEx(err_, nullptr);
  }

  // The open handle keeps referring to this process even after it ended, so the call cannot hit
  // another one that reused its id.
  void kill() override { TerminateProcess(process_, 1); }

  Result<int64_t> wait() override {
    if (WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0) {
      return fail(Error::msg("等待进程失败"));
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return fail(Error::msg("读取退出码失败"));
    // Kept unsigned, so 0xC0000005 comes back as 3221225477 and not as a negative number.
    return static_cast<int64_t>(static_cast<uint32_t>(code));
  }

 private:
  HANDLE process_;
  HANDLE out_;
  HANDLE err_;
  bool raised_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

Result<std::unique_ptr<Process>> Process::start(const ProcessSpec& spec) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &sa, 0)) return fail(Error::msg("CreatePipe 失败"));
  if (!CreatePipe(&errRead, &errWrite, &sa, 0)) {
    CloseHandle(outRead);
    CloseHandle(outWrite);
    return fail(Error::msg("CreatePipe 失败"));
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  // Only the two pipe ends are inherited, whatever else the launcher has open.
  HANDLE inherit[2] = {outWrite, errWrite};
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize);
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit,
                            nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = spec.hideWindow ? SW_HIDE : SW_SHOWDEFAULT;
  si.StartupInfo.hStdInput = nullptr;
  si.StartupInfo.hStdOutput = outWrite;
  si.StartupInfo.hStdError = errWrite;
  si.lpAttributeList = attrs;

  std::wstring exe = widen(spec.program);
  std::wstring cmd = quoteArg(exe);
  for (const std::string& a : spec.args) cmd += L" " + quoteArg(widen(a));
  std::wstring env = environmentBlock(spec.extraEnv);
  std::wstring dir = widen(spec.workDir);
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (spec.hideWindow) flags |= CREATE_NO_WINDOW;
  if (spec.highPriority) flags |= ABOVE_NORMAL_PRIORITY_CLASS;

  // A game that outlives the launcher gets a process group of its own (a
  // console's Ctrl+C for the launcher does not reach it) and leaves the
  // launcher's job, if any, so a job closed with the launcher does not end it.
  // Windows raises no signal on a closed pipe: a write simply fails.
  if (spec.outlivesLauncher) flags |= CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;

  PROCESS_INFORMATION pi{};
  auto create = [&](DWORD creationFlags) {
    return CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, creationFlags,
                          env.data(), dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  };
  BOOL ok = create(flags);
  // A job that allows no breakaway refuses the flag; the process then stays in
  // it, as every process started by such a launcher does.
  if (!ok && GetLastError() == ERROR_ACCESS_DENIED && (flags & CREATE_BREAKAWAY_FROM_JOB))
    ok = create(flags & ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB));
  DWORD lastError = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!ok) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    return fail(windowsError(lastError, "无法启动 " + spec.program));
  }
  CloseHandle(pi.hThread);
  return std::make_unique<WindowsProcess>(pi.hProcess, outRead, errRead, spec.highPriority);
}

}  // namespace qv::platform
