#pragma once
// The lower steps of the transfer engine, exposed for its tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "downloads/transfer.hpp"
#include "platform/fs.hpp"
#include "platform/host_facts.hpp"

namespace qv::dl {

// Receives signed byte counts: positive as data arrives, negative to take
// back the bytes of an attempt that failed.
using ProgressFn = std::function<void(int64_t)>;

enum class SlowRule { Off, On };

inline constexpr auto kStallLimit = std::chrono::seconds(8);
inline constexpr auto kSlowAfter = std::chrono::seconds(6);
inline constexpr int64_t kSlowSpeed = 24576;          // bytes per second
inline constexpr int64_t kSlowRuleMinSize = 262144;   // the slow rule applies above this
inline constexpr int64_t kRangedThreshold = 3145728;  // ranged download above this
inline constexpr int kRangedParts = 6;
inline constexpr auto kFileHedgeDelay = std::chrono::seconds(2);
inline constexpr int64_t kHedgeProgressLimit = 262144;
inline constexpr auto kWatchdogTick = std::chrono::milliseconds(250);
inline constexpr int kPasses = 3;
inline constexpr auto kPassPause = std::chrono::milliseconds(400);  // times the pass number
inline constexpr int kDefaultWorkers = 16;
inline constexpr auto kReportTick = std::chrono::milliseconds(150);

// Aborts one HTTP transfer through its cancel function when no data came for
// 8 s, or (slow rule) when the average after 6 s is below 24 KiB/s. All
// watchdogs share one ticking thread.
class Watchdog {
 public:
  Watchdog(std::function<void()> cancel, SlowRule slow);
  ~Watchdog();  // done()
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void add(int64_t bytes);
  void done();
  // errStalled or errSlow once the watchdog has fired.
  std::optional<Error> reason() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// What a failed attempt means for the file's remaining attempts. Every pass
// tries the sources in turn, and the next pass tries them all again.
enum class Next {
  NextSource,          // the source failed (network, status, bad data): count it against the host
  NextSourceHostFine,  // the source lacks the file (404): move on, the host is healthy
  Stop,  // no source can mend it: the context ended, or the file cannot be written here
};
Next afterFailure(const Context& ctx, const Error& e);
// Marks a failure to create, write or place a file on this machine, so it
// stops the file's attempts instead of counting against a source.
Error localFileErr(Error cause);

// missing() with the path rule of the given system rather than this one.
std::vector<File> missing(const std::vector<File>& files, const platform::HostFacts& facts);

// The byte ranges (first, last; inclusive) of a ranged download: six parts of
// ceil(size / 6) bytes, without parts that would start beyond the end.
std::vector<std::pair<int64_t, int64_t>> rangeParts(int64_t size);
// The temporary file of a whole-file transfer: path + ".part-" + the first six
// hex digits of the SHA-1 of the source's host.
std::string tempPath(const std::string& path, const std::string& url);

Status fetch(const Context& ctx, const File& f, const ProgressFn& add);
Status hedged(const Context& ctx, const File& f, const std::string& url1, const std::string& url2,
              const ProgressFn& add);
Status fetchFrom(const Context& ctx, const File& f, const std::string& url, const ProgressFn& add,
                 SlowRule slow);
Status fetchRanged(const Context& ctx, const File& f, const std::string& url,
                   const ProgressFn& add);
// Fetches bytes first..last into the open file `fd` at their offsets.
Status rangePart(const Context& ctx, const std::string& url, fs::OutFile& out, int64_t first, int64_t last,
                 const ProgressFn& add);

}  // namespace qv::dl
