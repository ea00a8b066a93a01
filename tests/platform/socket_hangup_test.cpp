// The watch for clients that hang up while the server has set their
// connection aside, over real loopback connections.

#include "platform/socket_hangup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/test_sockets.hpp"

namespace qv::platform {
namespace {

namespace sock = qv::testing::sock;
using namespace std::chrono_literals;

// A listening socket on loopback and the server's ends of its connections.
class Loopback {
 public:
  Loopback() {
    listener_ = sock::socket(AF_INET, SOCK_STREAM);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    socklen_t len = sizeof addr_;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr_), &len);
  }
  ~Loopback() {
    for (int fd : open_) sock::close(fd);
    sock::closeListener(listener_);
  }
  // Connects a client; returns {client, server end}.
  std::pair<int, int> connect() {
    int client = sock::socket(AF_INET, SOCK_STREAM);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_), 0);
    int server = sock::accept(listener_);
    open_.push_back(server);
    return {client, server};
  }

 private:
  int listener_ = -1;
  sockaddr_in addr_{};
  std::vector<int> open_;
};

TEST(HangupPoller, ReportsOnlyThePeersThatLeft) {
  auto poller = HangupPoller::create();
  ASSERT_TRUE(poller) << poller.error().text();
  Loopback net;
  auto [talker, talkerEnd] = net.connect();
  auto [quiet, quietEnd] = net.connect();
  auto [leaver, leaverEnd] = net.connect();
  // A pipelined request is unread data, not a hang-up.
  ASSERT_EQ(::send(talker, "GET / HTTP/1.1\r\n\r\n", 18, sock::kNoSignal), 18);
  const std::vector<intptr_t> watched = {talkerEnd, quietEnd, leaverEnd};
  EXPECT_EQ((*poller)->wait(watched, 100ms), std::vector<size_t>{});

  sock::close(leaver);
  EXPECT_EQ((*poller)->wait(watched, 30s), std::vector<size_t>{2});
  sock::close(talker);
  sock::close(quiet);
}

TEST(HangupPoller, AnInterruptEndsTheNextWait) {
  auto poller = HangupPoller::create();
  ASSERT_TRUE(poller);
  Loopback net;
  auto [client, end] = net.connect();
  (*poller)->interrupt();
  // Bounded by the test's time-out were the interrupt lost.
  EXPECT_EQ((*poller)->wait({end}, std::chrono::hours(1)), std::vector<size_t>{});
  sock::close(client);
}

}  // namespace
}  // namespace qv::platform
