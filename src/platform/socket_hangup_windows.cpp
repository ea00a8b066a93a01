#include <winsock2.h>

#include <algorithm>
#include <atomic>

#include "platform/socket_hangup.hpp"

namespace qv::platform {

namespace {

// WSAPoll reports a graceful close as POLLHUP. There is no descriptor to wake
// it with, so a wait is cut into short slices and an interrupt takes effect
// at the next one. Windows has no report of the peer's close while unread
// data is queued (Linux's POLLRDHUP): a socket with unread data (a pipelined
// request) would make every slice return at once, so it is left out of the
// rest of the wait rather than spun on.
class PollHangups : public HangupPoller {
 public:
  std::vector<size_t> wait(const std::vector<intptr_t>& sockets,
                           std::chrono::milliseconds timeout) override {
    constexpr std::chrono::milliseconds kSlice(50);
    std::vector<size_t> watched(sockets.size());
    for (size_t i = 0; i < watched.size(); ++i) watched[i] = i;
    std::vector<size_t> hung;
    auto left = timeout;
    while (!interrupted_.exchange(false)) {
      auto slice = std::min(left, kSlice);
      if (watched.empty()) {
        ::Sleep(static_cast<DWORD>(slice.count()));
      } else {
        std::vector<WSAPOLLFD> fds;
        for (size_t i : watched) fds.push_back({static_cast<SOCKET>(sockets[i]), POLLRDNORM, 0});
        if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), static_cast<INT>(slice.count())) >
            0) {
          std::vector<size_t> still;
          for (size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents & (POLLHUP | POLLERR | POLLNVAL)) {
              hung.push_back(watched[k]);
            } else if (!(fds[k].revents & POLLRDNORM)) {
              still.push_back(watched[k]);
            }
          }
          if (!hung.empty()) return hung;
          watched = std::move(still);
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
