#include <winsock2.h>

#include <algorithm>
#include <atomic>

#include "platform/socket_hangup.hpp"

namespace qv::platform {

namespace {

// WSAPoll reports a graceful close as POLLHUP. There is no descriptor to wake
// it with, so a wait is cut into short slices and an interrupt takes effect
// at the next one.
// FIXME: a socket with unread data (a pipelined request) makes every slice
// return at once; untried until the Windows build runs.
class PollHangups : public HangupPoller {
 public:
  std::vector<size_t> wait(const std::vector<intptr_t>& sockets,
                           std::chrono::milliseconds timeout) override {
    constexpr std::chrono::milliseconds kSlice(50);
    std::vector<size_t> hung;
    auto left = timeout;
    while (!interrupted_.exchange(false)) {
      auto slice = std::min(left, kSlice);
      if (sockets.empty()) {
        ::Sleep(static_cast<DWORD>(slice.count()));
      } else {
        std::vector<WSAPOLLFD> fds;
        for (intptr_t s : sockets) fds.push_back({static_cast<SOCKET>(s), POLLRDNORM, 0});
        if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), static_cast<INT>(slice.count())) >
            0) {
          for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents & (POLLHUP | POLLERR)) hung.push_back(i);
          }
          if (!hung.empty()) return hung;
        }
      }
      left -= slice;
      if (left <= std::chrono::milliseconds(0)) break;
    }
    return hung;
  }

  void interrupt() override { interrupted_ = true; }

 private:
  std::atomic<bool> interrupted_{false};
};

}  // namespace

Result<std::unique_ptr<HangupPoller>> HangupPoller::create() {
  return std::unique_ptr<HangupPoller>(std::make_unique<PollHangups>());
}

}  // namespace qv::platform
