#pragma once
// UTF-8 and the system's UTF-16 strings, and command lines built from
// argument vectors, for the Windows side of the platform module.

#include <string>

namespace qv::platform {

std::wstring widen(const std::string& s);
std::string narrow(const wchar_t* s);
// One argument quoted the way the C runtime (CommandLineToArgvW) splits a
// command line back into arguments; plain arguments stay bare.
std::wstring quoteArg(const std::wstring& arg);

}  // namespace qv::platform
