// TCP over Winsock (non-blocking sockets waited on with WSAPoll, so every
// step ends by the context's deadline or cancellation) and service records
// through the system's resolver (DnsQuery_W).

#include <winsock2.h>
#include <ws2tcpip.h>
// windns.h needs the Winsock headers first.
#include <windns.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/net.hpp"
#include "platform/socket_wait.hpp"
#include "platform/system_error_windows.hpp"
#include "platform/wide_text_windows.hpp"

namespace qv::platform {

namespace {

// Winsock is started once for the process and never stopped.
void startWinsock() {
  // Connections may be dialled from several threads; call_once makes the later ones wait until the
  // first has finished starting Winsock.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Reads the thread's last Winsock error, so it must run before another Winsock call can overwrite
// it.
Error socketError(std::string_view what) { return windowsError(WSAGetLastError(), what); }

Status waitReady(const Context& ctx, SOCKET s, short events) {
  return waitSliced(ctx, [&](int ms) -> Result<bool> {
    WSAPOLLFD p{s, events, 0};
    // A slice that runs out gives 0 and so false, which is "not ready yet" and not an error.
    int n = WSAPoll(&p, 1, ms);
    if (n < 0) return fail(socketError("poll"));
    return n > 0;
  });
}

// Owns the connected socket and closes it on destruction. The context given to dial is kept and
// bounds each later wait for reading or writing.
class WinsockConn final : public TcpConn {
 public:
  WinsockConn(SOCKET s, Context ctx) : s_(s), ctx_(std::move(ctx)) {}
  ~WinsockConn() override { closesocket(s_); }

  Status writeAll(std::string_view data) override {
    while (!data.empty()) {
      // Winsock takes the length as an int, so a size_t is first capped at 1 MiB (1 << 20); larger
      // data goes out over several rounds.
      int piece = static_cast<int>(std::min<size_t>(data.size(), 1 << 20));
      int n = ::send(s_, data.data(), piece, 0);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      // Only a full send buffer is worth waiting for; any other error ends the write, possibly
      // after part of the data has gone out.
      if (WSAGetLastError() != WSAEWOULDBLOCK) return fail(socketError("write"));
      QV_TRY_STATUS(waitReady(ctx_, s_, POLLWRNORM));
    }
    return {};
  }

  Result<size_t> read(char* buf, size_t len) override {
    for (;;) {
      // The cap only shortens a single read, which may return fewer bytes than asked for anyway.
      int n = ::recv(s_, buf, static_cast<int>(std::min<size_t>(len, 1 << 20)), 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (WSAGetLastError() != WSAEWOULDBLOCK) return fail(socketError("read"));
      QV_TRY_STATUS(waitReady(ctx_, s_, POLLRDNORM));
    }
  }

 private:
  SOCKET s_;
  Context ctx_;
};

}  // namespace

bool isIpAddress(std::string_view text) {
  std::string s(text);
  unsigned char buf[16];
  return InetPtonA(AF_INET, s.c_str(), buf) == 1 || InetPtonA(AF_INET6, s.c_str(), buf) == 1;
}

Result<std::unique_ptr<TcpConn>> TcpConn::dial(const Context& ctx, const std::string& host,
                                               uint16_t port) {
  startWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  // getaddrinfo returns its error code directly, so the code is passed on instead of being fetched
  // as the last error.
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    return fail(Error::wrap("lookup " + host + ": ", windowsError(rc, "getaddrinfo")));
  }
  // Holds the most recent failure while the addresses are tried in turn; this text remains only
  // when the list offers nothing to try.
  Error last = Error::msg("no address for " + host);
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    // Not inherited by child processes (the game must not hold our sockets).
    SOCKET s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      last = socketError("socket");
      continue;
    }
    // Must come before connect, which would otherwise block beyond the reach of the context.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int rc = ::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen));
    // Here a connect in progress is reported as WSAEWOULDBLOCK, where POSIX says EINPROGRESS.
    if (rc != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
      auto ready = waitReady(ctx, s, POLLWRNORM);
      if (!ready) {
        closesocket(s);
        ::freeaddrinfo(list);
        // The deadline or cancellation applies to the whole dial, so the next address is not
        // tried.
        return fail(ready.error());
      }
      int soerr = 0;
      int len = sizeof soerr;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr), &len);
      rc = soerr == 0 ? 0 : -1;
      // Puts the outcome of the attempt where socketError looks for it, so that a refused
      // connection is reported as such below.
      WSASetLastError(soerr);
    }
    if (rc == 0) {
      ::freeaddrinfo(list);
      // Sends small messages without holding them back to be merged with later ones.
      BOOL one = TRUE;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      return std::unique_ptr<TcpConn>(new WinsockConn(s, ctx));
    }
    // Taken before closesocket, which may change the last error.
    last = socketError("connect");
    closesocket(s);
  }
  ::freeaddrinfo(list);
  return fail(last);
}

Result<std::vector<SrvRecord>> lookupSrv(const std::string& name, std::chrono::milliseconds,
                                         const std::string& nameserver) {
  // The system resolver keeps its own time limits. A resolver of one's own
  // can be named by address only: Windows asks it on port 53.
  IP4_ARRAY servers{};
  // Stays null when no server is named, which leaves the query to the system's own resolvers.
  IP4_ARRAY* extra = nullptr;
  if (!nameserver.empty()) {
    auto parts = splitHostPort(nameserver);
    IN_ADDR addr{};
    if (!parts || InetPtonA(AF_INET, parts->first.c_str(), &addr) != 1) {
      return fail("bad nameserver " + nameserver);
    }
    // Compared as text, so only the exact spelling "53" is accepted.
    if (parts->second != "53") {
      return fail("Windows 只能向 53 端口的 DNS 服务器查询 SRV 记录：" + nameserver);
    }
    servers.AddrCount = 1;
    // Both sides hold the address in network byte order, so it is copied unchanged.
    servers.AddrArray[0] = addr.S_un.S_addr;
    extra = &servers;
  }
  DNS_RECORDW* records = nullptr;
  DNS_STATUS rc = DnsQuery_W(widen(name).c_str(), DNS_TYPE_SRV, DNS_QUERY_STANDARD, extra,
                             reinterpret_cast<DNS_RECORD**>(&records), nullptr);
  if (rc != 0) return fail("no SRV record for " + name);
  std::vector<SrvRecord> out;
  for (DNS_RECORDW* r = records; r; r = r->pNext) {
    // The list can also carry records from other sections, such as the addresses of the targets;
    // only SRV records of the answer itself count.
    if (r->wType != DNS_TYPE_SRV || r->Flags.S.Section != DnsSectionAnswer) continue;
    SrvRecord rec;
    // The system has already decoded the record, so the numbers need no byte swapping.
    rec.priority = r->Data.SRV.wPriority;
    rec.weight = r->Data.SRV.wWeight;
    rec.port = r->Data.SRV.wPort;
    // Makes a string of its own, since the record's name goes away when the list is freed below.
    rec.target = narrow(r->Data.SRV.pNameTarget);
    // The system gives the name without its root dot; the records carry it.
    if (!rec.target.empty() && rec.target.back() != '.') rec.target += '.';
    out.push_back(std::move(rec));
  }
  // Frees the whole linked list with the strings in it, so it must follow the last use of a
  // record.
  DnsRecordListFree(reinterpret_cast<DNS_RECORD*>(records), DnsFreeRecordList);
  // A query can succeed and still bring no SRV record; callers get the same error as for a failed
  // one.
  if (out.empty()) return fail("no SRV record for " + name);
  return out;
}
}  // namespace qv::platform
