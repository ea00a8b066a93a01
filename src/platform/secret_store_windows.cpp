// Secrets are sealed with the system's per-user data protection (DPAPI): only
// the same Windows user on the same machine can open them, and there is no
// key file to keep.

#include <windows.h>
// wincrypt.h needs windows.h first.
#include <dpapi.h>
#include <wincrypt.h>

#include "platform/crypto.hpp"
#include "platform/secret_store.hpp"
#include "platform/system_error_windows.hpp"

namespace qv::platform {

namespace {

constexpr std::string_view kMark = "dpapi1:";
// The Linux launcher's mark: such a value (a data folder copied over) is
// protected but cannot be opened here.
constexpr std::string_view kForeignMark = "enc1:";

DATA_BLOB blobOf(std::string_view s) {
  return {static_cast<DWORD>(s.size()), reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

std::string takeBlob(DATA_BLOB& b) {
  std::string out(reinterpret_cast<const char*>(b.pbData), b.cbData);
  SecureZeroMemory(b.pbData, b.cbData);
  LocalFree(b.pbData);
  return out;
}

}  // namespace

bool isProtected(std::string_view stored) {
  return stored.starts_with(kMark) || stored.starts_with(kForeignMark);
}

Result<std::string> protectSecret(std::string_view plain) {
  if (plain.empty()) return std::string();
  DATA_BLOB in = blobOf(plain);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"Quillaven", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return fail(Error::wrap("无法保护登录凭据：", lastWindowsError("CryptProtectData")));
  }
  return std::string(kMark) + crypto::base64Encode(takeBlob(out));
}

std::string unprotectSecret(std::string_view stored) {
  if (!isProtected(stored)) return std::string(stored);
  if (!stored.starts_with(kMark)) return {};
  auto sealed = crypto::base64Decode(stored.substr(kMark.size()));
  if (!sealed) return {};
  DATA_BLOB in = blobOf(*sealed);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return {};
  }
  return takeBlob(out);
}

}  // namespace qv::platform
