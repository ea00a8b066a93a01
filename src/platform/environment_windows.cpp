/*
 * Reads the wide-character environment, widening the name and narrowing the value so that callers
 * see only UTF-8.
 */
#include <windows.h>

#include <cstdlib>

#include "platform/environment.hpp"
#include "platform/wide_text_windows.hpp"

namespace qv::platform {

std::string getEnv(const std::string& name) {
  const wchar_t* v = _wgetenv(widen(name).c_str());
  return v ? narrow(v) : std::string();
}

}  // namespace qv::platform
