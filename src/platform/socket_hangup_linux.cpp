/*
 * Polls the given sockets together with an eventfd, so a single call ends on a hangup, an
 * interrupt or the timeout. Interrupting adds to the eventfd's counter, which stays readable until
 * a wait reads it back to zero; a call made between two waits is therefore not lost. The sockets
 * remain the caller's, and only the eventfd is closed here.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket_hangup.hpp"

namespace qv::platform {

namespace {

class PollHangups : public HangupPoller {
 public:
  explicit PollHangups(int wake) : wake_(wake) {}
  ~PollHangups() override { ::close(wake_); }

  std::vector<size_t> wait(const std::vector<intptr_t>& sockets,
                           std::chrono::milliseconds timeout) override {
    std::vector<pollfd> fds;
    fds.reserve(sockets.size() + 1);
    fds.push_back({wake_, POLLIN, 0});
    // POLLRDHUP reports the peer's FIN even while unread data is queued; data
    // alone (POLLIN) is not asked for, so a pipelined request does not wake us.
    for (intptr_t s : sockets) fds.push_back({static_cast<int>(s), POLLRDHUP, 0});
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    std::vector<size_t> hung;
    if (n <= 0) return hung;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = ::read(wake_, &count, sizeof count);
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      // Slot 0 is the eventfd, so fds[3] stands for sockets[2]. poll reports POLLHUP and POLLERR
      // even though they were not asked for.
      if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) hung.push_back(i - 1);
    }
    return hung;
  }

  void interrupt() override {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wake_, &one, sizeof one);
  }

 private:
  int wake_;
};

}  // namespace

Result<std::unique_ptr<HangupPoller>> HangupPoller::create() {
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail(Error::fromErrno(errno, "eventfd"));
  return std::unique_ptr<HangupPoller>(std::make_unique<PollHangups>(wake));
}

}  // namespace qv::platform
