#include "servers/loopback_fakes.hpp"
#include "support/test_sockets.hpp"

#include <vector>

namespace qv::testing {

namespace {

int bindLoopback(int type, uint16_t& port) {
  int fd = testing::sock::socket(AF_INET, type);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // The port stays zero from the initialiser, which asks the system for a free one; getsockname
  // then reads back the number chosen.
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port = ntohs(sa.sin_port);
  return fd;
}

bool readable(int fd, int ms) {
  pollfd p{};
  p.fd = fd;  // a SOCKET on Windows
  p.events = POLLIN;
  return testing::sock::poll(&p, 1, ms) > 0;
}

}  // namespace

RawTcpServer::RawTcpServer(std::string answer, bool closeAfter)
    : answer_(std::move(answer)), closeAfter_(closeAfter) {
  listenFd_ = bindLoopback(SOCK_STREAM, port_);
  ::listen(listenFd_, 16);
  thread_ = std::thread([this] { run(); });
}

RawTcpServer::~RawTcpServer() {
  stop_ = true;
  thread_.join();
  testing::sock::close(listenFd_);
}

void RawTcpServer::run() {
  std::vector<int> open;
  while (!stop_) {
    if (!readable(listenFd_, 20)) continue;
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    ++connections_;
    char buf[4096];
    // Waits up to two seconds for the client to speak. One read is enough, since the answer does
    // not depend on the bytes received.
    if (readable(fd, 2000)) (void)::recv(fd, buf, sizeof buf, 0);
    if (!answer_.empty())
      (void)::send(fd, answer_.data(), static_cast<int>(answer_.size()), testing::sock::kNoSignal);
    if (closeAfter_) {
      testing::sock::close(fd);
    } else {
      open.push_back(fd);
    }
  }
  for (int fd : open) testing::sock::close(fd);
}

FakeDns::FakeDns(std::string target, uint16_t port) : target_(std::move(target)), srvPort_(port) {
  fd_ = bindLoopback(SOCK_DGRAM, port_);
  thread_ = std::thread([this] { run(); });
}

FakeDns::~FakeDns() {
  stop_ = true;
  thread_.join();
  testing::sock::close(fd_);
  delete last_.load();
}

std::string FakeDns::lastQuestion() const {
  std::string* s = last_.load();
  return s ? *s : std::string();
}

void FakeDns::run() {
  while (!stop_) {
    if (!readable(fd_, 20)) continue;
    unsigned char q[512];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    auto n = ::recvfrom(fd_, reinterpret_cast<char*>(q), sizeof q, 0,
                        reinterpret_cast<sockaddr*>(&from), &fromLen);
    // A DNS header is 12 bytes, so a shorter datagram has no question to answer.
    if (n < 12) continue;
    // The question: labels from byte 12, then type and class.
    size_t i = 12;
    std::string name;
    while (i < static_cast<size_t>(n) && q[i] != 0) {
      size_t len = q[i];
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<char*>(q + i + 1), len);
      i += len + 1;
    }
    // Skips the ending zero byte, two bytes of type and two of class. For "a.b" the labels fill
    // bytes 12 to 15, i stops at 16 and the question ends at 21.
    size_t questionEnd = i + 5;
    delete last_.exchange(new std::string(name));
    // Starting from the query's own bytes keeps its id and question in the reply. Records after
    // the question are cut off, so their counts are cleared below.
    std::string r(reinterpret_cast<char*>(q), questionEnd);
    r[2] = static_cast<char>(0x81);  // response, recursion desired
    r[3] = static_cast<char>(0x80);  // recursion available, no error
    r[6] = 0, r[7] = 1;              // one answer
    r[8] = r[9] = r[10] = r[11] = 0;
    // Priority 0, weight 5, then the port with its high byte first: 25566 becomes 0x63 0xDE.
    std::string rdata{
        0, 0, 0, 5, static_cast<char>(srvPort_ >> 8), static_cast<char>(srvPort_ & 0xFF)};
    size_t start = 0;
    std::string t = target_;
    // A final dot would add an empty label, which is the end mark of a name.
    if (!t.empty() && t.back() == '.') t.pop_back();
    while (start <= t.size()) {
      size_t dot = t.find('.', start);
      if (dot == std::string::npos) dot = t.size();
      rdata.push_back(static_cast<char>(dot - start));
      rdata += t.substr(start, dot - start);
      start = dot + 1;
    }
    rdata.push_back(0);
    // The record's name is a pointer back to byte 12, then come type SRV (33), class IN and a
    // lifetime of 60 seconds.
    r += std::string{static_cast<char>(0xC0), 12, 0, 33, 0, 1, 0, 0, 0, 60};
    r.push_back(static_cast<char>(rdata.size() >> 8));
    r.push_back(static_cast<char>(rdata.size() & 0xFF));
    r += rdata;
    ::sendto(fd_, r.data(), static_cast<int>(r.size()), 0, reinterpret_cast<sockaddr*>(&from),
             fromLen);
  }
}

}  // namespace qv::testing
