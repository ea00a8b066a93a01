#pragma once
// What a batch has learnt of its link: how long a request waits for its
// answer, and how many bytes per second arrive. From these it judges whether
// a large file gains from being fetched over several connections: each extra
// connection costs one more wait for an answer, which only pays when the
// file holds several times the bytes the link carries during one such wait.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qv::dl {

class LinkGauge {
 public:
  using Clock = std::chrono::steady_clock;

  // `bytes` is the batch's running total of received bytes.
  explicit LinkGauge(const std::atomic<int64_t>& bytes) : bytes_(bytes) {}

  // One request's wait from sending to the answer's head.
  void answered(std::chrono::nanoseconds wait);

  // The ranges a file of `size` bytes is split into: one (a whole-file
  // transfer) up to the ranged threshold, else one per link-delay product
  // (answer wait × bytes per second) it holds, at most `most`. Until enough
  // answers came to judge by, `most`.
  int partsFor(int64_t size, int most) const;

  // Whether enough answers came to judge by.
  bool judges() const { return answers_.load() >= kMinAnswers; }

  // Answers needed before the gauge judges.
  static constexpr int kMinAnswers = 16;

 private:
  const std::atomic<int64_t>& bytes_;
  std::atomic<int> answers_{0};
  std::atomic<int64_t> waitNanos_{0};    // moving average of the answer wait
  std::atomic<int64_t> firstAnswer_{0};  // steady-clock nanoseconds
};

}  // namespace qv::dl
