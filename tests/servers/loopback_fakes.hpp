#pragma once
// Raw loopback fakes for the ping tests: a TCP server that answers every
// connection with fixed bytes (or nothing), and a DNS server that answers
// every SRV question with one record.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace qv::testing {

class RawTcpServer {
 public:
  // After reading the client's first bytes, writes `answer`; then closes the
  // connection when `closeAfter` is set, else keeps it open until the server stops.
  RawTcpServer(std::string answer, bool closeAfter);
  ~RawTcpServer();
  uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  void run();
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::string answer_;
  bool closeAfter_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

class FakeDns {
 public:
  FakeDns(std::string target, uint16_t port);
  ~FakeDns();
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The last question's name, as dotted text.
  std::string lastQuestion() const;

 private:
  void run();
  int fd_ = -1;
  uint16_t port_ = 0;
  std::string target_;
  uint16_t srvPort_;
  std::atomic<bool> stop_{false};
  mutable std::atomic<std::string*> last_{nullptr};
  std::thread thread_;
};

}  // namespace qv::testing
