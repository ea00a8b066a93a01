// 50 local servers pinged at once, each answering the status after a fixed
// delay: every one must answer, and the whole batch should take no more than
// 1.2 × the slowest single ping (pings wait in parallel, not in turn).
//   build/bench/servers/bench_ping [servers] [delay-ms]

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "servers/ping.hpp"
#include "servers/protocol.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// One server: answers each connection with a status and a pong after `delay`.
class DelayedServer {
 public:
  DelayedServer(std::chrono::milliseconds delay) : delay_(delay) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    ::listen(fd_, 64);
    thread_ = std::thread([this] { run(); });
  }
  ~DelayedServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void run() {
    std::string json = R"({"version":{"name":"1.21","protocol":767},"players":{"max":20,"online":1},"description":"bench"})";
    std::string payload;
    qv::writeVarInt(payload, static_cast<int32_t>(json.size()));
    std::string status = qv::packet(0, payload + json);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::thread([c, status, delay = delay_] {
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        std::this_thread::sleep_for(delay);
        (void)::send(c, status.data(), status.size(), MSG_NOSIGNAL);
        ssize_t n = ::recv(c, buf, sizeof buf, 0);  // the ping
        if (n >= 10) (void)::send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
        ::close(c);
      }).detach();
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::chrono::milliseconds delay_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 50;
  auto delay = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 100);
  std::vector<std::unique_ptr<DelayedServer>> servers;
  for (int i = 0; i < count; ++i) servers.push_back(std::make_unique<DelayedServer>(delay));
  auto addr = [&](int i) { return "127.0.0.1:" + std::to_string(servers[i]->port()); };

  // Each alone, one after another: the slowest single answer.
  double slowest = 0;
  for (int i = 0; i < count; ++i) {
    auto t = Clock::now();
    auto st = qv::PingServer(qv::Context::background(), addr(i));
    if (!st.Online) fmt::print(stderr, "server {} alone: {}\n", i, st.Error);
    slowest = std::max(slowest, ms(Clock::now() - t));
  }

  // All at once, as the servers tab does.
  std::atomic<int> online{0};
  auto t = Clock::now();
  std::vector<std::thread> pings;
  for (int i = 0; i < count; ++i) {
    pings.emplace_back([&, i] {
      if (qv::PingServer(qv::Context::background(), addr(i)).Online) ++online;
    });
  }
  for (auto& p : pings) p.join();
  double total = ms(Clock::now() - t);

  fmt::print("{} servers answering after {} ms\n", count, delay.count());
  fmt::print("  slowest single ping: {:8.1f} ms\n", slowest);
  fmt::print("  all at once:         {:8.1f} ms  ({:.2f} x slowest; goal <= 1.2), {} of {} online\n", total,
             total / slowest, online.load(), count);
  return online == count ? 0 : 1;
}
