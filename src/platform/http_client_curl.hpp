#pragma once
// What the libcurl clients of both systems share: the transfer record, its
// header and body checks, the request options, the fetch policy, the queues
// between the callers and the network thread, and the header time-out. Each
// system's file adds how its network thread waits for sockets and how a
// caller sleeps until its transfer ends (http_client_curl_linux.cpp,
// http_client_curl_windows.cpp). Internal to the platform library.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/http_client.hpp"

namespace qv::http::curl {

using Clock = std::chrono::steady_clock;

constexpr long kMaxIdleConnections = 512;
constexpr long kReadBuffer = 65536;
constexpr int kTickMs = 250;  // header time-outs are checked this often

// Set once by the network thread when a transfer ends; its caller sleeps on
// it. It lives apart from the transfer, so the network thread can still wake
// the caller after the caller has seen the end and left with its transfer.
class DoneSignal {
 public:
  virtual ~DoneSignal() = default;
  virtual void wait() = 0;
  virtual void post() = 0;
};

class CurlClientCore;

struct Transfer {
  uint64_t id = 0;
  CURL* easy = nullptr;
  const Sink* sink = nullptr;
  const FetchPolicy* policy = nullptr;  // the caller's context's, if any
  // The caller's context's limit on the wait for the final head.
  std::chrono::milliseconds headerLimit = std::chrono::seconds(15);
  CurlClientCore* client = nullptr;
  curl_slist* headerList = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Network-thread state.
  Headers headers;
  // The response-header limit runs from the moment each request goes out
  // (the first one and every one after a redirect) until a final head has
  // arrived; a redirect's or an informational answer's head does not stop it.
  std::optional<Clock::time_point> requestSentAt;
  bool finalHead = false;
  int legStatus = 0;
  bool hasLocation = false;
  bool headDelivered = false;
  std::optional<Error> sinkError;
  std::optional<Error> ownError;  // set by the network thread (header time-out)
  CURLcode code = CURLE_OK;
  bool dropped = false;   // removed because the caller's context ended
  int64_t expected = -1;  // the body's length, when the head gave it
  int64_t received = 0;   // body bytes handed on to the sink

  std::shared_ptr<DoneSignal> done;
};

// One multi handle driven by one network thread, which the system's client
// runs: callers queue their transfers and block in stream(); the network
// thread takes them in, hands finished ones back and drops late heads.
class CurlClientCore : public Client {
 public:
  Result<int> stream(const Context& ctx, const Request& req, const Sink& sink) override;

 protected:
  CurlClientCore();

  // The system's parts: how a caller sleeps, how the network thread is woken
  // from its wait, and where easy handles come from and go back to.
  virtual std::shared_ptr<DoneSignal> newDoneSignal() = 0;
  virtual void wake() = 0;
  virtual CURL* takeEasy() { return curl_easy_init(); }
  virtual void giveBack(CURL* e) { curl_easy_cleanup(e); }
  // A body piece that passed the checks goes on to the sink; a refusal is
  // left in sinkError. Here at once, piece by piece.
  virtual void deliverBody(Transfer* t, std::string_view piece);

  // Network thread only, from here on.
  // New transfers join curl and cancelled ones leave it.
  void takeQueued();
  // Whether callers have queued transfers or cancellations not yet taken.
  bool queued();
  // Hands the transfers curl has ended back to their callers.
  void takeFinished();
  // Ends a transfer before curl has: it leaves curl and its caller wakes.
  void drop(uint64_t id);
  // The final response headers must follow their request within the limit.
  void dropLateHeads(Clock::time_point now);

  CURLM* multi_ = nullptr;
  std::unordered_map<uint64_t, Transfer*> active_;

 private:
  static size_t onBody(char* data, size_t size, size_t n, void* user);
  void configure(Transfer& t, const Request& req, const std::string& url);
  void drop(std::unordered_map<uint64_t, Transfer*>::iterator it);

  std::atomic<uint64_t> nextId_{0};
  std::mutex mu_;
  std::deque<Transfer*> adds_;
  std::deque<uint64_t> cancels_;
  std::vector<Transfer*> addsTaken_;  // network thread: the last takeQueued()'s
  std::vector<uint64_t> cancelsTaken_;
};

}  // namespace qv::http::curl
