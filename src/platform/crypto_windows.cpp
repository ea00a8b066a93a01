// The primitives over the system's own crypto: BCrypt for hashes, AES-GCM
// and random bytes, CryptoAPI's text conversions for Base64. No library to
// ship and no copy of OpenSSL to keep up to date.

#include <windows.h>
// bcrypt.h and wincrypt.h need windows.h first.
#include <bcrypt.h>
#include <wincrypt.h>

#include "platform/crypto.hpp"

namespace qv::crypto {

namespace {

bool ok(NTSTATUS s) { return s >= 0; }

std::string digest(LPCWSTR algorithm, std::string_view data) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!ok(BCryptOpenAlgorithmProvider(&alg, algorithm, nullptr, 0))) return {};
  DWORD size = 0, got = 0;
  BCryptGetProperty(alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&size), sizeof size, &got, 0);
  std::string out(size, '\0');
  bool done =
      ok(BCryptHash(alg, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                    static_cast<ULONG>(data.size()), reinterpret_cast<PUCHAR>(out.data()), size));
  BCryptCloseAlgorithmProvider(alg, 0);
  return done ? out : std::string();
}

constexpr size_t kNonce = 12, kTag = 16;

// An AES-256-GCM key object; empty when the system refuses the key.
struct GcmKey {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  explicit GcmKey(std::string_view key32) {
    if (!ok(BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, nullptr, 0))) return;
    const wchar_t* mode = BCRYPT_CHAIN_MODE_GCM;
    if (!ok(BCryptSetProperty(alg, BCRYPT_CHAINING_MODE,
                              reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)),
                              static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t)), 0)) ||
        !ok(BCryptGenerateSymmetricKey(alg, &key, nullptr, 0,
                                       reinterpret_cast<PUCHAR>(const_cast<char*>(key32.data())),
                                       static_cast<ULONG>(key32.size()), 0))) {
      key = nullptr;
    }
  }
  ~GcmKey() {
    if (key) BCryptDestroyKey(key);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
  GcmKey(const GcmKey&) = delete;
  GcmKey& operator=(const GcmKey&) = delete;
};

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO gcmInfo(char* nonce, char* tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = reinterpret_cast<PUCHAR>(nonce);
  info.cbNonce = kNonce;
  info.pbTag = reinterpret_cast<PUCHAR>(tag);
  info.cbTag = kTag;
  return info;
}

}  // namespace

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  if (n && !ok(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                               BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return fail("无法取得随机数");
  }
  return out;
}

std::array<uint8_t, 16> md5(std::string_view data) {
  std::string d = digest(BCRYPT_MD5_ALGORITHM, data);
  std::array<uint8_t, 16> out{};
  for (size_t i = 0; i < out.size() && i < d.size(); ++i) out[i] = static_cast<uint8_t>(d[i]);
  return out;
}

std::string sha1Hex(std::string_view data) { return toHex(digest(BCRYPT_SHA1_ALGORITHM, data)); }
std::string sha256Hex(std::string_view data) {
  return toHex(digest(BCRYPT_SHA256_ALGORITHM, data));
}
std::string sha512Hex(std::string_view data) {
  return toHex(digest(BCRYPT_SHA512_ALGORITHM, data));
}

// An incremental BCrypt hash; Sha1 and Sha512 differ only in the algorithm
// and the digest's length.
class IncrementalHash {
 public:
  explicit IncrementalHash(LPCWSTR algorithm) {
    if (ok(BCryptOpenAlgorithmProvider(&alg_, algorithm, nullptr, 0)))
      BCryptCreateHash(alg_, &hash_, nullptr, 0, nullptr, 0, 0);
  }
  ~IncrementalHash() {
    if (hash_) BCryptDestroyHash(hash_);
    if (alg_) BCryptCloseAlgorithmProvider(alg_, 0);
  }
  IncrementalHash(const IncrementalHash&) = delete;
  IncrementalHash& operator=(const IncrementalHash&) = delete;

  void update(const void* data, size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    // BCryptHashData takes at most 4 GiB - 1 at a time.
    while (len > 0) {
      ULONG piece = len > (1u << 30) ? (1u << 30) : static_cast<ULONG>(len);
      BCryptHashData(hash_, const_cast<PUCHAR>(p), piece, 0);
      p += piece;
      len -= piece;
    }
  }

  std::string hexDigest(ULONG size) {
    unsigned char buf[64];
    if (size > sizeof buf || !ok(BCryptFinishHash(hash_, buf, size, 0))) return {};
    return toHex(std::string_view(reinterpret_cast<const char*>(buf), size));
  }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

struct Hasher::Impl : IncrementalHash {
  explicit Impl(HashKind kind)
      : IncrementalHash(kind == HashKind::Sha1 ? BCRYPT_SHA1_ALGORITHM : BCRYPT_SHA512_ALGORITHM),
        digestSize(kind == HashKind::Sha1 ? 20 : 64) {}
  ULONG digestSize;
};

Hasher::Hasher(HashKind kind) : impl_(std::make_unique<Impl>(kind)) {}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
void Hasher::update(const void* data, size_t len) { impl_->update(data, len); }
std::string Hasher::hexDigest() { return impl_->hexDigest(impl_->digestSize); }

std::string base64Encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  auto* in = reinterpret_cast<const BYTE*>(bytes.data());
  DWORD n = 0;
  if (!CryptBinaryToStringA(in, static_cast<DWORD>(bytes.size()), flags, nullptr, &n)) return {};
  std::string out(n, '\0');
  if (!CryptBinaryToStringA(in, static_cast<DWORD>(bytes.size()), flags, out.data(), &n)) return {};
  out.resize(n);
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  // Only the Base64 alphabet and its padding at the end: the system's reader
  // skips other characters, which a strict decoder refuses.
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/';
    if (c == '=' && i + 2 >= text.size()) {
      ++pad;
      continue;
    }
    if (!alpha || pad > 0) return std::nullopt;
  }
  DWORD n = static_cast<DWORD>(3 * text.size() / 4);
  std::string out(n, '\0');
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(out.data()), &n, nullptr, nullptr)) {
    return std::nullopt;
  }
  out.resize(n);
  return out;
}

Result<std::string> aesGcmSeal(std::string_view key32, std::string_view plain) {
  if (key32.size() != 32) return fail("密钥长度错误");
  GcmKey k(key32);
  if (!k.key) return fail("加密失败");
  std::string out(kNonce + plain.size() + kTag, '\0');
  std::string nonce = QV_TRY(randomBytes(kNonce));
  out.replace(0, kNonce, nonce);
  auto info = gcmInfo(out.data(), out.data() + kNonce + plain.size());
  ULONG written = 0;
  if (!ok(BCryptEncrypt(k.key, reinterpret_cast<PUCHAR>(const_cast<char*>(plain.data())),
                        static_cast<ULONG>(plain.size()), &info, nullptr, 0,
                        reinterpret_cast<PUCHAR>(out.data() + kNonce),
                        static_cast<ULONG>(plain.size()), &written, 0))) {
    return fail("加密失败");
  }
  return out;
}

std::optional<std::string> aesGcmOpen(std::string_view key32, std::string_view sealed) {
  if (key32.size() != 32 || sealed.size() < kNonce + kTag) return std::nullopt;
  GcmKey k(key32);
  if (!k.key) return std::nullopt;
  std::string copy(sealed);
  size_t len = copy.size() - kNonce - kTag;
  auto info = gcmInfo(copy.data(), copy.data() + kNonce + len);
  std::string plain(len, '\0');
  ULONG written = 0;
  if (!ok(BCryptDecrypt(k.key, reinterpret_cast<PUCHAR>(copy.data() + kNonce),
                        static_cast<ULONG>(len), &info, nullptr, 0,
                        reinterpret_cast<PUCHAR>(plain.data()), static_cast<ULONG>(len), &written,
                        0))) {
    return std::nullopt;  // wrong key or altered data: the tag does not match
  }
  return plain;
}

}  // namespace qv::crypto
