/*
 * Checks the digest, Base64 and random-byte helpers against known values, by round trips and by
 * length.
 */
#include "platform/crypto.hpp"

#include <gtest/gtest.h>

namespace qv::crypto {
namespace {

TEST(CryptoTest, DigestsAndBase64) {
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Input fed in pieces must give the same digest as the one-shot call.
  Sha1 h;
  h.update("a");
  h.update("bc");
  EXPECT_EQ(h.hexDigest(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  const std::string abc512 =
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
      "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
  EXPECT_EQ(sha512Hex("abc"), abc512);
  Sha512 h512;
  h512.update("ab");
  h512.update("c");
  EXPECT_EQ(h512.hexDigest(), abc512);
  auto m = md5("");
  // md5 returns 16 raw bytes, so they are viewed as characters for toHex.
  EXPECT_EQ(toHex(std::string_view(reinterpret_cast<const char*>(m.data()), 16)),
            "d41d8cd98f00b204e9800998ecf8427e");
  // Lengths 0 to 4 meet each padding case: one byte over a group of three needs two "=", two bytes
  // need one.
  for (std::string s : {"", "a", "ab", "abc", "abcd"}) {
    EXPECT_EQ(base64Decode(base64Encode(s)).value(), s);
  }
  // Three characters are no full group of four, and missing padding is not filled in.
  EXPECT_FALSE(base64Decode("abc").has_value());
  EXPECT_EQ(randomBytes(16)->size(), 16u);
}

}  // namespace
}  // namespace qv::crypto
