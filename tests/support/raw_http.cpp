#include "support/raw_http.hpp"

#include "support/test_sockets.hpp"

namespace qv::testing {

RawConnection::RawConnection(int port) {
  fd_ = testing::sock::socket(AF_INET, SOCK_STREAM);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
  if (fd_ >= 0) testing::sock::close(fd_);
  // Keeps the destructor from closing the same descriptor again after an explicit close().
  fd_ = -1;
}

bool RawConnection::send(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    auto n = ::send(fd_, bytes.data() + sent, static_cast<int>(bytes.size() - sent),
                    testing::sock::kNoSignal);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

void RawConnection::readUntilClosed(std::chrono::milliseconds quiet) {
  char buf[65536];
  while (fd_ >= 0) {
    pollfd p{};
    p.fd = fd_;  // a SOCKET on Windows
    p.events = POLLIN;
    // The quiet time starts afresh after each chunk, so it does not bound the whole call.
    if (testing::sock::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return;
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return;
    }
    received_.append(buf, static_cast<size_t>(n));
  }
}

bool RawConnection::readUntil(const std::string& needle, std::chrono::milliseconds limit) {
  // One deadline covers all the reads; bytes trickling in do not extend it.
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  while (fd_ >= 0 && received_.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{};
    p.fd = fd_;  // a SOCKET on Windows
    p.events = POLLIN;
    if (left.count() <= 0 || testing::sock::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      break;
    }
    received_.append(buf, static_cast<size_t>(n));
  }
  return received_.find(needle) != std::string::npos;
}

int RawConnection::status() const {
  // In "HTTP/1.1 200", 12 characters long, the status code starts at index 9.
  if (!received_.starts_with("HTTP/1.") || received_.size() < 12) return 0;
  return std::stoi(received_.substr(9, 3));
}

}  // namespace qv::testing
