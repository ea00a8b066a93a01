#pragma once
// Errors from Win32 error codes, for the Windows side of the platform module.

#include <windows.h>

#include <string_view>

#include "core/error.hpp"

namespace qv::platform {

// "what: <the system's text> (错误 N)"; a missing file or folder is a
// not-found error, as ENOENT is on Linux.
Error windowsError(DWORD code, std::string_view what);
inline Error lastWindowsError(std::string_view what) { return windowsError(GetLastError(), what); }

}  // namespace qv::platform
