#pragma once
// The few cryptographic primitives the launcher uses, behind one small
// interface so each platform can back it with its own library.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv::crypto {

// Bytes from the operating system's cryptographic random source.
Result<std::string> randomBytes(size_t n);

std::array<uint8_t, 16> md5(std::string_view data);
std::string sha1Hex(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string sha512Hex(std::string_view data);

enum class HashKind { Sha1, Sha512 };

// An incremental hash for data that arrives in pieces: SHA-1 for downloads
// and file checks, SHA-512 for the second digest a modpack index carries.
class Hasher {
 public:
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  void update(const void* data, size_t len);
  void update(std::string_view s) { update(s.data(), s.size()); }
  std::string hexDigest();  // lower-case hex; ends the hashing

 protected:
  explicit Hasher(HashKind kind);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Sha1 : public Hasher {
 public:
  Sha1() : Hasher(HashKind::Sha1) {}
};

class Sha512 : public Hasher {
 public:
  Sha512() : Hasher(HashKind::Sha512) {}
};

std::string toHex(std::string_view bytes);
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

// AES-256-GCM. The sealed form is nonce (12 bytes) + ciphertext + tag (16 bytes).
Result<std::string> aesGcmSeal(std::string_view key32, std::string_view plain);
std::optional<std::string> aesGcmOpen(std::string_view key32, std::string_view sealed);

}  // namespace qv::crypto
