#pragma once
// Plain sockets for the loopback fakes and the tests that speak raw TCP, on
// Linux and on Windows (Winsock). Descriptors are ints on both: Winsock's
// handles are small numbers that fit.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h first: it must come before windows.h.
#include <io.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace qv::testing::sock {

#ifdef _WIN32
inline constexpr int kNoSignal = 0;  // Winsock raises no signal on a closed peer
inline constexpr int kCloexec = 0;   // sockets are not inherited unless asked

// Winsock is started once per process and never stopped.
inline void start() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
inline int close(int fd) { return ::closesocket(static_cast<SOCKET>(fd)); }
inline int poll(pollfd* fds, unsigned n, int ms) { return ::WSAPoll(fds, n, ms); }
inline int lastError() { return ::WSAGetLastError(); }
inline bool interrupted(int) { return false; }
inline std::string errorText(int err) { return "socket error " + std::to_string(err); }
inline int socket(int family, int type) {
  start();
  return static_cast<int>(::socket(family, type, 0));
}
inline int accept(int fd) {
  return static_cast<int>(::accept(static_cast<SOCKET>(fd), nullptr, nullptr));
}
// Neither shutdown() nor closing the socket reliably wakes a blocked
// accept() under Winsock (wine's least of all): a connection of our own does.
inline void wakeAccept(int fd) {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (::getsockname(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
  SOCKET knock = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(knock, reinterpret_cast<sockaddr*>(&addr), len);
  ::closesocket(knock);
}
inline void closeListener(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
// Ends a connection another thread may be blocked reading: shutdown() alone
// does not wake that read under wine; cancelling its I/O does.
inline void wakeReader(int fd) {
  ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
  ::CancelIoEx(reinterpret_cast<HANDLE>(static_cast<SOCKET>(fd)), nullptr);
}
// recv without waiting, for a socket poll() has just found readable.
inline int recvNow(int fd, char* buf, int len) {
  return ::recv(static_cast<SOCKET>(fd), buf, len, 0);
}
#else
inline constexpr int kNoSignal = MSG_NOSIGNAL;
inline constexpr int kCloexec = SOCK_CLOEXEC;

inline void start() {}
inline int close(int fd) { return ::close(fd); }
inline int poll(pollfd* fds, unsigned n, int ms) { return ::poll(fds, n, ms); }
inline int lastError() { return errno; }
inline bool interrupted(int err) { return err == EINTR; }
inline std::string errorText(int err) { return std::strerror(err); }
inline int socket(int family, int type) { return ::socket(family, type | SOCK_CLOEXEC, 0); }
inline int accept(int fd) { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
// shutdown() wakes a blocked accept() on Linux; the socket is closed after.
inline void wakeAccept(int fd) { ::shutdown(fd, SHUT_RDWR); }
inline void closeListener(int fd) { ::close(fd); }
inline void wakeReader(int fd) { ::shutdown(fd, SHUT_RDWR); }
inline int recvNow(int fd, char* buf, int len) { return ::recv(fd, buf, len, MSG_DONTWAIT); }
#endif

// Option values by pointer, as both systems take them.
inline int setOption(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace qv::testing::sock

#ifdef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace qv::testing::sock {

// A file the fakes serve from, opened for reading (not inherited); -1 when
// it cannot be opened.
inline int openFile(const std::string& path) {
#ifdef _WIN32
  return ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

inline void closeFile(int fd) {
#ifdef _WIN32
  ::_close(fd);
#else
  ::close(fd);
#endif
}

// Bytes from a position of a file; each file is read by one thread.
inline long readFileAt(int fd, char* buf, size_t len, int64_t at) {
#ifdef _WIN32
  if (::_lseeki64(fd, at, SEEK_SET) < 0) return -1;
  return ::_read(fd, buf, static_cast<unsigned>(len));
#else
  return ::pread(fd, buf, len, at);
#endif
}

}  // namespace qv::testing::sock
