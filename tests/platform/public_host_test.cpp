// The rule for hosts named by outside data, on hosts as the URL parser hands
// them out (its normalised IPv4 form, IPv6 in brackets).
#include "platform/public_host.hpp"

#include <gtest/gtest.h>

#include "platform/ip_address.hpp"

namespace qv::platform {
namespace {

TEST(PublicHost, LocalNamesAndAddressRangesAreRefused) {
  const std::pair<const char*, bool> cases[] = {
      {"cdn.modrinth.com", true},
      {"github.com", true},
      {"123.example.com", true},
      {"1.1.1.1", true},
      {"8.8.8.8", true},
      {"100.63.255.255", true},
      {"100.128.0.0", true},
      {"172.15.255.255", true},
      {"172.32.0.0", true},
      {"169.253.0.1", true},
      {"[2606:4700::1111]", true},
      {"[::ffff:8.8.8.8]", true},
      {"[64:ff9b::808:808]", true},
      {"localhost", false},
      {"LOCALHOST", false},
      {"localhost.", false},
      {"api.localhost", false},
      {"0.0.0.0", false},
      {"0.1.2.3", false},
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"10.0.0.1", false},
      {"100.64.0.1", false},
      {"169.254.169.254", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"192.168.1.1", false},
      {"[::1]", false},
      {"[::]", false},
      {"[0:0:0:0:0:0:0:1]", false},
      {"[::ffff:127.0.0.1]", false},
      {"[::FFFF:7f00:1]", false},
      {"[::ffff:10.1.2.3]", false},
      {"[::127.0.0.1]", false},
      {"[64:ff9b::7f00:1]", false},
      {"[fe80::1]", false},
      {"[fe80::1%eth0]", false},
      {"[febf::1]", false},
      {"[fc00::1]", false},
      {"[fd12:3456::1]", false},
      {"[fec0::1]", false},
      // Forms some parser could still read as an address are no names.
      {"127.1", false},
      {"0x7f.1", false},
      {"2130706433", false},
      {"0177.0.0.1", false},
      {"1.2.3.4.5", false},
      {"::1", false},
      {"[not-an-address]", false},
      {"", false},
      {".", false},
  };
  for (const auto& [host, allowed] : cases) EXPECT_EQ(isPublicHost(host), allowed) << host;
}

TEST(IpAddress, ParsesBothFamiliesIntoOneForm) {
  auto v4 = parseIpAddress("192.0.2.1");
  ASSERT_TRUE(v4);
  // IPv4 is kept in its IPv4-mapped IPv6 form: ten zero bytes, two of 0xff, then the four address
  // bytes in written order.
  EXPECT_EQ(*v4, (IpBytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}));
  auto v6 = parseIpAddress("2001:db8::1");
  ASSERT_TRUE(v6);
  // Bytes are in network order, so the leading 2001 starts with 0x20 and the final 1 lands in byte
  // 15.
  EXPECT_EQ((*v6)[0], 0x20);
  EXPECT_EQ((*v6)[15], 1);
  // Brackets and zone suffixes are refused here, so a host taken from a URL must lose its brackets
  // before parsing. 256 does not fit in one byte.
  for (const char* bad : {"", "1.2.3", "1.2.3.256", "[::1]", "::1%lo", "host"}) {
    EXPECT_FALSE(parseIpAddress(bad)) << bad;
  }
}

}  // namespace
}  // namespace qv::platform
