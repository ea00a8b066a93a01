#pragma once
// Bytes to and from a loopback port with nothing in between, for tests that
// send what no HTTP client library would: endless lines, pipelined requests,
// bodies that lie about their length.

#include <chrono>
#include <string>

namespace qv::testing {

class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends everything it can; false once the other side stops taking bytes
  // (closed, or reset the connection).
  bool send(const std::string& bytes);
  // Reads until the other side closes or nothing comes for `quiet`; what
  // came is kept in received().
  void readUntilClosed(std::chrono::milliseconds quiet = std::chrono::seconds(10));
  // Reads until what came holds `needle`, the other side closes or `limit`
  // passes; true when the needle came.
  bool readUntil(const std::string& needle,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Whether the other side closed the connection (seen by readUntilClosed).
  bool closedByPeer() const { return closed_; }
  const std::string& received() const { return received_; }
  // The status of the first answer, or 0.
  int status() const;
  void close();

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::string received_;
};

}  // namespace qv::testing
