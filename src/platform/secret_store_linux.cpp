// Secrets are sealed with AES-256-GCM under a random per-user key kept in the
// user's configuration folder (mode 0600), outside the launcher's data folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/crypto.hpp"
#include "platform/secret_store.hpp"

namespace qv::platform {

namespace {

constexpr std::string_view kMark = "enc1:";
// The Windows launcher's mark (its per-user data protection): such a value,
// from a data folder copied over, is protected but cannot be opened here.
constexpr std::string_view kForeignMark = "dpapi1:";

std::string keyPath() {
  std::string dir;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    dir = x;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dir = std::string(home) + "/.config";
  } else {
    return {};
  }
  return dir + "/quillaven/secret.key";
}

std::optional<std::string> readKey(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (key.size() != 32) return std::nullopt;
  return key;
}

std::mutex keyMu;

// The key, created on first use. Each creator writes its own uniquely named
// temporary file and links it to the key's name; link() never replaces a key
// that is already there, so when launchers race at first start exactly one
// key wins and every one of them reads that key back from the disk.
Result<std::string> loadOrCreateKey() {
  std::lock_guard lock(keyMu);
  std::string path = keyPath();
  if (path.empty()) return fail("找不到用户配置文件夹");
  if (auto key = readKey(path)) return *key;

  const std::string dir = std::filesystem::path(path).parent_path().string();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return fail(Error::wrap("无法保存密钥：", Error::msg("mkdir " + dir + ": " + ec.message())));
  ::chmod(dir.c_str(), 0700);
  std::string key = QV_TRY(crypto::randomBytes(32));
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());  // created 0600
  if (fd < 0) return fail(Error::wrap("无法保存密钥：", Error::fromErrno(errno, "create " + tmp)));
  int err = 0;
  if (::write(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size()))
    err = errno ? errno : EIO;
  if (!err && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (!err && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) err = errno;
  ::unlink(tmp.c_str());
  if (err) return fail(Error::wrap("无法保存密钥：", Error::fromErrno(err, "write " + path)));
  if (auto existing = readKey(path)) return *existing;
  return fail(Error::wrap("无法读取密钥：", Error::msg(path + ": 内容不是 32 字节的密钥")));
}

}  // namespace

bool isProtected(std::string_view stored) {
  return stored.starts_with(kMark) || stored.starts_with(kForeignMark);
}

Result<std::string> protectSecret(std::string_view plain) {
  if (plain.empty()) return std::string();
  std::string key = QV_TRY(loadOrCreateKey());
  std::string sealed = QV_TRY(crypto::aesGcmSeal(key, plain));
  return std::string(kMark) + crypto::base64Encode(sealed);
}

std::string unprotectSecret(std::string_view stored) {
  if (!isProtected(stored)) return std::string(stored);
  if (!stored.starts_with(kMark)) return {};
  std::string path = keyPath();
  std::optional<std::string> key;
  {
    std::lock_guard lock(keyMu);
    if (!path.empty()) key = readKey(path);
  }
  if (!key) return {};
  auto sealed = crypto::base64Decode(stored.substr(kMark.size()));
  if (!sealed) return {};
  return crypto::aesGcmOpen(*key, *sealed).value_or(std::string());
}

}  // namespace qv::platform
