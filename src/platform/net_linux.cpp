/*
 * Opens TCP streams on non-blocking POSIX sockets and queries SRV records through the resolver
 * library. A connection tries each system call first and polls only when the call cannot proceed,
 * so the waits for connecting, reading and writing all go through waitReady and the caller's
 * context. The SRV lookup works apart from this: it uses a resolver state of its own, one blocking
 * query and a time-out instead of a context.
 */
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/net.hpp"
#include "platform/socket_wait.hpp"

namespace qv::platform {

namespace {

// Waits for the socket to become ready; the context's end is an error.
Status waitReady(const Context& ctx, int fd, short events) {
  return waitSliced(ctx, [&](int ms) -> Result<bool> {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, ms);
    // An interrupted poll counts as "not ready yet", not as a failure.
    if (n < 0 && errno != EINTR) return fail(Error::fromErrno(errno, "poll"));
    return n > 0;
  });
}

// Owns the connected descriptor and closes it on destruction. It keeps the context given to dial,
// so that context bounds later reads and writes as well.
class PosixConn final : public TcpConn {
 public:
  PosixConn(int fd, Context ctx) : fd_(fd), ctx_(std::move(ctx)) {}
  ~PosixConn() override { ::close(fd_); }

  Status writeAll(std::string_view data) override {
    while (!data.empty()) {
      // The kernel may take only part of the data; the rest stays in the view for the next round.
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, where SIGPIPE would by
      // default end the process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return fail(Error::fromErrno(errno, "write"));
      }
      QV_TRY_STATUS(waitReady(ctx_, fd_, POLLOUT));
    }
    return {};
  }

  Result<size_t> read(char* buf, size_t len) override {
    for (;;) {
      ssize_t n = ::recv(fd_, buf, len, 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return fail(Error::fromErrno(errno, "read"));
      QV_TRY_STATUS(waitReady(ctx_, fd_, POLLIN));
    }
  }

 private:
  int fd_;
  Context ctx_;
};

}  // namespace

bool isIpAddress(std::string_view text) {
  std::string s(text);
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, s.c_str(), buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

Result<std::unique_ptr<TcpConn>> TcpConn::dial(const Context& ctx, const std::string& host,
                                               uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    return fail(Error::msg(std::string("lookup ") + host + ": " + ::gai_strerror(rc)));
  }
  // Reported as it stands only if no address gets as far as failing; each failed attempt replaces
  // it.
  Error last = Error::msg("no address for " + host);
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = Error::fromErrno(errno, "socket");
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // A non-blocking connect normally returns at once with EINPROGRESS and finishes in the
    // background.
    if (rc != 0 && errno == EINPROGRESS) {
      auto ready = waitReady(ctx, fd, POLLOUT);
      if (!ready) {
        ::close(fd);
        ::freeaddrinfo(list);
        // The context covers the whole dial, so once a wait fails the remaining addresses are not
        // tried.
        return fail(ready.error());
      }
      // Writable only means the attempt is over; SO_ERROR tells how it ended. Its value goes into
      // errno so that the shared error path below names the real cause, such as ECONNREFUSED.
      int soerr = 0;
      socklen_t len = sizeof soerr;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
      rc = soerr == 0 ? 0 : -1;
      errno = soerr;
    }
    if (rc == 0) {
      ::freeaddrinfo(list);
      // Small messages go out at once instead of waiting for earlier data to be acknowledged.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return std::unique_ptr<TcpConn>(new PosixConn(fd, ctx));
    }
    last = Error::fromErrno(errno, "connect");
    ::close(fd);
  }
  ::freeaddrinfo(list);
  return fail(last);
}

Result<std::vector<SrvRecord>> lookupSrv(const std::string& name, std::chrono::milliseconds timeout,
                                         const std::string& nameserver) {
  struct __res_state st;
  std::memset(&st, 0, sizeof st);
  if (::res_ninit(&st) != 0) return fail("DNS 解析器不可用");
  // The resolver counts in whole seconds, at least one: 2500 ms becomes 2 and 300 ms becomes 1.
  st.retrans = static_cast<int>(std::max<long long>(1, timeout.count() / 1000));
  st.retry = 1;
  if (!nameserver.empty()) {
    auto parts = splitHostPort(nameserver);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (!parts || ::inet_pton(AF_INET, parts->first.c_str(), &sa.sin_addr) != 1) {
      ::res_nclose(&st);
      return fail("bad nameserver " + nameserver);
    }
    sa.sin_port = htons(static_cast<uint16_t>(std::stoi(parts->second)));
    // A count of one makes the given server replace the configured ones instead of joining them.
    st.nscount = 1;
    st.nsaddr_list[0] = sa;
  }
  unsigned char answer[4096];
  int n = ::res_nquery(&st, name.c_str(), ns_c_in, ns_t_srv, answer, sizeof answer);
  ::res_nclose(&st);
  if (n < 0) return fail("no SRV record for " + name);
  ns_msg msg;
  if (::ns_initparse(answer, n, &msg) != 0) return fail("bad DNS answer");
  std::vector<SrvRecord> out;
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    // Other types, such as a CNAME on the way to the name, are skipped. SRV data is three 16-bit
    // numbers and a name of at least one byte, hence the minimum of 7.
    if (::ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_srv ||
        ns_rr_rdlen(rr) < 7)
      continue;
    const unsigned char* rd = ns_rr_rdata(rr);
    SrvRecord rec;
    rec.priority = static_cast<uint16_t>(rd[0] << 8 | rd[1]);
    rec.weight = static_cast<uint16_t>(rd[2] << 8 | rd[3]);
    // The numbers are big-endian: bytes 0x63 0xDD give 99 * 256 + 221 = 25565.
    rec.port = static_cast<uint16_t>(rd[4] << 8 | rd[5]);
    char target[NS_MAXDNAME];
    // The name may be compressed, pointing back to earlier parts of the message, so expansion
    // needs the bounds of the whole message.
    if (::dn_expand(ns_msg_base(msg), ns_msg_end(msg), rd + 6, target, sizeof target) < 0) continue;
    // dn_expand leaves out the root dot that SrvRecord promises; a target that is the root itself
    // becomes ".".
    rec.target = std::string(target) + ".";
    out.push_back(std::move(rec));
  }
  // An answer without a usable record reads the same to the caller as a failed query.
  if (out.empty()) return fail("no SRV record for " + name);
  return out;
}

}  // namespace qv::platform
