// A stand-in for the java.exe and javaw.exe of a Java home on Windows, where
// the tests have no Java: run with "-version" it prints the text of
// java-version.txt beside it on its error stream, as Java does, and ends with
// the number in java-exit.txt (0 when that file is absent).

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::wstring besideMe(const wchar_t* name) {
  wchar_t self[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

std::string readAll(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main() {
  std::string output = readAll(besideMe(L"java-version.txt"));
  std::fwrite(output.data(), 1, output.size(), stderr);
  std::fflush(stderr);
  std::string code = readAll(besideMe(L"java-exit.txt"));
  return code.empty() ? 0 : std::stoi(code);
}
