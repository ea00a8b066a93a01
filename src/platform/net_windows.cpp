#include "platform/net.hpp"

// FIXME: the Windows build needs Winsock connections and DnsQuery_W for
// service records; until then the ping reports that it cannot connect.

#include <ws2tcpip.h>

namespace qv::platform {

bool isIpAddress(std::string_view text) {
  std::string s(text);
  unsigned char buf[16];
  return InetPtonA(AF_INET, s.c_str(), buf) == 1 || InetPtonA(AF_INET6, s.c_str(), buf) == 1;
}

Result<std::unique_ptr<TcpConn>> TcpConn::dial(const Context&, const std::string&, uint16_t) {
  return fail("此平台暂不支持服务器连接");
}

Result<std::vector<SrvRecord>> lookupSrv(const std::string&, std::chrono::milliseconds,
                                         const std::string&) {
  return fail("此平台暂不支持 SRV 查询");
}

}  // namespace qv::platform
