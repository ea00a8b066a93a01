// The HTTP client on libcurl for Windows (libcurl over Schannel, so TLS and
// the certificate store are the system's). One network thread drives a
// single multi handle, so every transfer of the process shares one connection
// cache and idle connections are reused whichever thread asked. Callers block
// in stream() until their transfer ends; a cancelled context wakes the network
// thread at once (curl_multi_wakeup), which drops the transfer.
//
// The Linux client waits with epoll and gathers body pieces to save CPU time
// with many parallel downloads; here the network thread simply waits in
// curl_multi_poll, which Winsock serves well enough for the launcher's loads.
// The transfers themselves are the shared ones of http_client_curl.hpp.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/http_client_curl.hpp"

namespace qv::http {

namespace {

using curl::Clock;

class CondvarSignal final : public curl::DoneSignal {
 public:
  void wait() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
  }
  void post() override {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

class CurlClient final : public curl::CurlClientCore {
 public:
  CurlClient() {
    // The network thread lives as long as the process; the client is never
    // destroyed, so nothing has to be torn down in a static destructor.
    std::thread([this] { run(); }).detach();
  }

 private:
  std::shared_ptr<curl::DoneSignal> newDoneSignal() override {
    return std::make_shared<CondvarSignal>();
  }

  void wake() override { curl_multi_wakeup(multi_); }

  void run() {
    for (;;) {
      takeQueued();
      int running = 0;
      curl_multi_perform(multi_, &running);
      takeFinished();
      dropLateHeads(Clock::now());
      curl_multi_poll(multi_, nullptr, 0, curl::kTickMs, nullptr);
    }
  }
};

}  // namespace

Client& client() {
  static CurlClient* c = new CurlClient();  // lives for the process
  return *c;
}

}  // namespace qv::http
