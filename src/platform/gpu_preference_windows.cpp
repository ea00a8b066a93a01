/*
 * Stores or deletes the per-executable graphics choice in the current user's registry, and offers
 * no launch environment because the choice is stored instead.
 */
#include <windows.h>

#include "platform/gpu_preference.hpp"
#include "platform/wide_text_windows.hpp"

namespace qv::platform {
namespace {
Error registryError(LONG code) {
  return Error::msg("注册表操作失败：错误 " + std::to_string(code));
}

}  // namespace

Status SetGPUPreference(const std::string& executable, bool on) {
  const std::wstring key(kGpuPreferenceKey);
  HKEY handle = nullptr;
  // Opens the key, or creates it when absent, so both branches below have one to work on.
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &handle, nullptr);
  if (rc != ERROR_SUCCESS) return fail(registryError(rc));
  const std::wstring name = widen(executable);
  if (on) {
    const std::wstring data(kGpuPreferenceHighPerformance);
    // The size is in bytes and includes the terminating null: 16 characters plus one, at 2 bytes
    // each, make 34.
    rc =
        RegSetValueExW(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  } else {
    rc = RegDeleteValueW(handle, name.c_str());
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  RegCloseKey(handle);
  if (rc != ERROR_SUCCESS) return fail(registryError(rc));
  return {};
}

std::vector<std::pair<std::string, std::string>> gpuOffloadEnvironment() { return {}; }

}  // namespace qv::platform
