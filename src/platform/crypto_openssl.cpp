#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/crypto.hpp"

namespace qv::crypto {

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes reports success as exactly 1. A request for zero bytes skips it and gives an empty
  // string.
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return fail("无法读取系统随机数");
  }
  return out;
}

namespace {
// Returns raw bytes, not hex; the algorithm sets the length, 16 for MD5, 20 for SHA-1 and 32 for
// SHA-256.
std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), buf, &len, md, nullptr);
  return std::string(reinterpret_cast<char*>(buf), len);
}
}  // namespace

std::array<uint8_t, 16> md5(std::string_view data) {
  std::string d = digest(EVP_md5(), data);
  std::array<uint8_t, 16> out{};
  std::copy(d.begin(), d.begin() + 16, out.begin());
  return out;
}

std::string sha1Hex(std::string_view data) { return toHex(digest(EVP_sha1(), data)); }
std::string sha256Hex(std::string_view data) { return toHex(digest(EVP_sha256(), data)); }
std::string sha512Hex(std::string_view data) { return toHex(digest(EVP_sha512(), data)); }

struct Hasher::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  explicit Impl(HashKind kind) {
    EVP_DigestInit_ex(ctx, kind == HashKind::Sha1 ? EVP_sha1() : EVP_sha512(), nullptr);
  }
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(HashKind kind) : impl_(std::make_unique<Impl>(kind)) {}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(const void* data, size_t len) { EVP_DigestUpdate(impl_->ctx, data, len); }

std::string Hasher::hexDigest() {
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, buf, &len);
  return toHex(std::string_view(reinterpret_cast<char*>(buf), len));
}

std::string base64Encode(std::string_view bytes) {
  // Four characters for each started group of three bytes: 5 bytes give 4 * (7 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes; take them back off.
  size_t pad = 0;
  // "QQ==" decodes to n = 3 with pad = 2, leaving the single byte "A".
  if (!text.empty() && text.back() == '=') pad++;
  if (text.size() > 1 && text[text.size() - 2] == '=') pad++;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

namespace {
constexpr size_t kNonce = 12, kTag = 16;
}

Result<std::string> aesGcmSeal(std::string_view key32, std::string_view plain) {
  if (key32.size() != 32) return fail("密钥长度错误");
  // A fresh nonce for each call, since repeating one under the same key breaks GCM's secrecy and
  // its tag. It travels in front of the ciphertext because opening needs it.
  std::string nonce = QV_TRY(randomBytes(kNonce));
  std::string out = nonce;
  // GCM does not pad, so 5 plain bytes seal to 12 + 5 + 16 = 33.
  out.resize(kNonce + plain.size() + kTag);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, total = 0;
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key32.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data() + kNonce), &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data() + kNonce + total),
                                 &len) == 1;
  total += len;
  // The tag exists only after the final step, so this must stay last; it fills the 16 bytes behind
  // the ciphertext.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag, out.data() + kNonce + total) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return fail("加密失败");
  return out;
}

std::optional<std::string> aesGcmOpen(std::string_view key32, std::string_view sealed) {
  // The shortest valid input is 28 bytes, an empty text with its nonce and tag. The check also
  // keeps the subtraction below from wrapping.
  if (key32.size() != 32 || sealed.size() < kNonce + kTag) return std::nullopt;
  size_t bodyLen = sealed.size() - kNonce - kTag;
  std::string plain(bodyLen, '\0');
  std::string tag(sealed.substr(kNonce + bodyLen));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key32.data()),
                               reinterpret_cast<const unsigned char*>(sealed.data())) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                              reinterpret_cast<const unsigned char*>(sealed.data() + kNonce),
                              static_cast<int>(bodyLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1;
  int finLen = 0;
  // This step compares the tag. The text in plain is unverified until it returns 1, so a wrong key
  // or altered data yields nullopt and no partial text.
  ok = ok &&
       EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data() + len), &finLen) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plain;
}

}  // namespace qv::crypto
