// An abstract Unix socket: it needs no file, so a long data folder path or a
// folder on a file system without sockets does not matter, and it vanishes
// with its process. The abstract namespace is shared by every user of the
// machine, hence the credential checks on both ends.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/local_channel.hpp"

namespace qv::platform {

namespace {

sockaddr_un addressOf(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = "quillaven-" + name;
  if (path.size() > sizeof addr.sun_path - 2) path.resize(sizeof addr.sun_path - 2);
  // A leading NUL puts the name in the abstract namespace.
  std::memcpy(addr.sun_path + 1, path.data(), path.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
  return addr;
}

bool sameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Waits until `fd` has `events` or `deadline` passes.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Reads until the other end stops sending, at most kChannelMessageMax bytes.
std::optional<std::string> readAll(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string out;
  char buf[4096];
  while (true) {
    if (!waitFor(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (out.size() + static_cast<size_t>(n) > kChannelMessageMax) return std::nullopt;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool sendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

class UnixChannelServer : public ChannelServer {
 public:
  UnixChannelServer(int listenFd, Handler handler)
      : listen_(listenFd), stop_(::eventfd(0, EFD_CLOEXEC)), handler_(std::move(handler)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~UnixChannelServer() override {
    uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(listen_);
    ::close(stop_);
  }

 private:
  void serve() {
    while (true) {
      pollfd p[2] = {{listen_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // A sender that says nothing cannot hold the channel for long.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      if (sameUser(fd)) {
        if (auto message = readAll(fd, deadline)) (void)sendAll(fd, handler_(*message));
      }
      ::close(fd);
    }
  }

  int listen_;
  int stop_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<ChannelServer>> ChannelServer::listen(const std::string& name,
                                                             Handler handler) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("无法建立启动器之间的通道：") + std::strerror(errno));
  socklen_t len = 0;
  sockaddr_un addr = addressOf(name, len);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
    int err = errno;
    ::close(fd);
    return fail(std::string("无法建立启动器之间的通道：") + std::strerror(err));
  }
  return std::unique_ptr<ChannelServer>(new UnixChannelServer(fd, std::move(handler)));
}

Result<std::string> sendOverChannel(const std::string& name, const std::string& message,
                                    std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("无法连接正在运行的启动器：") + std::strerror(errno));
  socklen_t len = 0;
  sockaddr_un addr = addressOf(name, len);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    int err = errno;
    ::close(fd);
    return fail(std::string("无法连接正在运行的启动器：") + std::strerror(err));
  }
  if (!sameUser(fd)) {
    ::close(fd);
    return fail("无法连接正在运行的启动器：通道属于另一个用户");
  }
  bool sent = sendAll(fd, message) && ::shutdown(fd, SHUT_WR) == 0;
  auto answer = sent ? readAll(fd, deadline) : std::nullopt;
  ::close(fd);
  // A listener that refused the message closes without a word.
  if (!answer || answer->empty()) return fail("正在运行的启动器没有回答");
  return *answer;
}

}  // namespace qv::platform
