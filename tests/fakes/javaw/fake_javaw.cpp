// A stand-in for javaw.exe on Windows, where the tests have no Java: it
// prints what it was started with and a few of the game's log lines, the way
// the fake game's jar does on Linux, so the launch and process code can be
// followed under wine.
//
//   fake_javaw [--exit N] [--stderr TEXT] [--wait] [anything else...]
//
// Lines: "[fakegame] cwd <folder>", "[fakegame] arg <a>" for every argument,
// "[fakegame] env <name>=<value>" for every QV_ variable, the readiness line
// of the game's log, "[fakegame] line 1" to "[fakegame] line 3"; --wait then
// sleeps until killed, --exit ends with that code (default 0).

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* s) {
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void line(FILE* to, const std::string& text) {
  std::string l = text + "\n";
  std::fwrite(l.data(), 1, l.size(), to);
  std::fflush(to);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argvW = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argvW[i]));
  LocalFree(argvW);

  wchar_t cwd[MAX_PATH * 4];
  GetCurrentDirectoryW(MAX_PATH * 4, cwd);
  line(stdout, "[fakegame] cwd " + utf8(cwd));
  unsigned long exitCode = 0;
  bool wait = false;
  for (size_t i = 0; i < args.size(); ++i) {
    line(stdout, "[fakegame] arg " + args[i]);
    if (args[i] == "--exit" && i + 1 < args.size()) exitCode = std::stoul(args[i + 1]);
    if (args[i] == "--stderr" && i + 1 < args.size()) line(stderr, args[i + 1]);
    if (args[i] == "--wait") wait = true;
  }
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* p = env; p && *p; p += wcslen(p) + 1) {
    std::string entry = utf8(p);
    if (entry.starts_with("QV_")) line(stdout, "[fakegame] env " + entry);
  }
  FreeEnvironmentStringsW(env);

  line(stdout, "[main/INFO]: Backend library: LWJGL version 3.3.1 build 7");
  for (int i = 1; i <= 3; ++i) line(stdout, "[fakegame] line " + std::to_string(i));
  if (wait) {
    line(stdout, "[fakegame] running until killed");
    Sleep(INFINITE);
  }
  return static_cast<int>(exitCode);
}
