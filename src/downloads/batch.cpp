// A list of files over the worker slots, largest and smallest side by side,
// with the progress reporter.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "downloads/link_gauge.hpp"
#include "downloads/open_ranges.hpp"
#include "downloads/sources.hpp"
#include "downloads/transfer_internal.hpp"
#include "platform/host_facts.hpp"
#include "platform/http_client.hpp"

namespace qv::dl {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// --- Batch ------------------------------------------------------------------------------

HandOut::HandOut(std::vector<const File*> largestFirst) : files_(std::move(largestFirst)) {
  back_ = files_.size();
  for (const File* f : files_) totalBytes_ += std::max<int64_t>(f->Size, 0);
}

const File* HandOut::take() {
  std::lock_guard lock(mu_);
  if (front_ >= back_) return nullptr;
  // bytesOut / totalBytes <= filesOut / files, without division.
  bool large = static_cast<__int128>(bytesOut_) * static_cast<__int128>(files_.size()) <=
               static_cast<__int128>(filesOut_) * static_cast<__int128>(totalBytes_);
  const File* f = large ? files_[front_++] : files_[--back_];
  bytesOut_ += std::max<int64_t>(f->Size, 0);
  ++filesOut_;
  return f;
}

size_t HandOut::left() {
  std::lock_guard lock(mu_);
  return back_ - front_;
}

namespace {

// Batch's transfer slots. A counting semaphore would do, but the standard
// library's spins and yields before it sleeps, and with a batch's workers
// queueing behind ranged files that spinning cost more CPU than the waits it
// saved; this one sleeps at once.
class Slots {
 public:
  explicit Slots(int n) : free_(n) {}
  void acquire() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void release(int n = 1) {
    {
      std::lock_guard lock(mu_);
      free_ += n;
    }
    if (n == 1) {
      cv_.notify_one();
    } else {
      cv_.notify_all();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

}  // namespace

int batchWorkers(int workers, size_t files) {
  size_t n = workers < 1 ? kDefaultWorkers : static_cast<size_t>(workers);
  return static_cast<int>(std::min(n, files));
}

Status Batch(const Context& ctx, const std::string& label, const std::vector<File>& files,
             int workers, const Reporter& report) {
  std::vector<const File*> todo = missingFiles(files, platform::host());
  if (todo.empty()) return {};
  ensureProbe(ctx);
  // The network thread starts before the workers: left to the first of them,
  // its start would queue behind the start of all the others.
  http::client();
  std::stable_sort(todo.begin(), todo.end(),
                   [](const File* a, const File* b) { return a->Size > b->Size; });

  auto [c, cancel] = ctx.withCancel();
  std::atomic<int64_t> bytes{0};
  std::atomic<int> done{0};
  std::once_flag firstOnce;
  std::optional<Error> firstErr;
  const int total = static_cast<int>(todo.size());

  // The reporter: every 150 ms a sample; the speed over the last 2 s.
  std::mutex repMu;
  std::condition_variable repCv;
  bool repStop = false;
  std::thread reporter;
  if (report) {
    reporter = std::thread([&] {
      std::deque<std::pair<Clock::time_point, int64_t>> window;
      std::unique_lock lock(repMu);
      for (;;) {
        if (repCv.wait_for(lock, kReportTick, [&] { return repStop; })) return;
        auto now = Clock::now();
        int64_t b = bytes.load();
        window.emplace_back(now, b);
        while (window.size() > 1 && now - window.front().first > 2s) window.pop_front();
        auto span = std::chrono::duration<double>(now - window.front().first).count();
        int64_t speed = span > 0.3 ? static_cast<int64_t>((b - window.front().second) / span) : 0;
        lock.unlock();
        report(Progress{label, done.load(), total, b, speed});
        lock.lock();
      }
    });
  }

  // Hand-out. The list (largest first) is taken from both ends so that the
  // share of the batch's bytes handed out stays level with the share of its
  // files: a large file goes next while the bytes lag behind the file count,
  // else the smallest file left. Bandwidth-bound work (large files) and
  // latency-bound work (small ones) then run side by side from the first
  // second to the last, and neither is left to a tail in which the link idles
  // or the request slots do.
  HandOut handOut(todo);
  LinkGauge gauge(bytes);
  OpenRanges openRanges;

  // Threads bounds the transfers at once, ranged parts included: a worker
  // holds one slot per connection it uses, a ranged file up to six. Several
  // slots are gathered one by one under a lock, so two ranged files can never
  // each hold a part of the slots and wait for the other. (A hedge's second
  // source is not counted: it starts after 2 s of crawling or a failure, or
  // at once for a large file fetched whole while nothing is known of the
  // first source, and it ends when the race is settled.)
  // The slots are the whole setting even when fewer files than slots are
  // left: a single large file may then use its six connections. A worker
  // that finds no file left joins a ranged file still under way as one more
  // of its connections, holding one slot while it does.
  int n = batchWorkers(workers, todo.size());
  const int slotCount = batchWorkers(workers, SIZE_MAX);
  Slots slots(slotCount);
  std::mutex gatherMu;

  std::vector<std::thread> pool;
  for (int i = 0; i < n; ++i) {
    pool.emplace_back([&, c, cancel] {
      ProgressFn add = [&bytes](int64_t d) { bytes.fetch_add(d); };
      while (!c.done()) {
        const File* f = handOut.take();
        if (!f) break;
        int parts = gauge.partsFor(f->Size, kRangedParts);
        // Before the link is measured a large file would take six
        // connections. While at least as many files wait as there are slots,
        // every slot has work of its own, so the extra ranges would only add
        // answer waits to the first round and keep files out of it.
        if (parts > 1 && !gauge.judges() && handOut.left() >= static_cast<size_t>(slotCount)) {
          parts = 1;
        }
        int need = parts > 1 ? std::min(parts, slotCount) : 1;
        if (need == 1) {
          slots.acquire();
        } else {
          std::lock_guard gather(gatherMu);
          for (int k = 0; k < need; ++k) slots.acquire();
        }
        auto st = fetch(c, *f, add, FetchPlan{parts, need, &gauge, &openRanges});
        slots.release(need);
        if (!st && !c.done()) {
          std::call_once(firstOnce, [&] {
            firstErr = st.error();
            cancel();
          });
        }
        done.fetch_add(1);
      }
      // Nothing left to hand out. A failure of a joined range fails that
      // transfer, whose own worker reports it; the file is not ours to count.
      for (bool helped = true; helped && !c.done();) {
        slots.acquire();
        helped = openRanges.help();
        slots.release();
      }
    });
  }
  for (auto& t : pool) t.join();

  if (report) {
    {
      std::lock_guard lock(repMu);
      repStop = true;
    }
    repCv.notify_all();
    reporter.join();
    report(Progress{label, done.load(), total, bytes.load(), 0});
  }
  cancel();
  if (firstErr) return fail(*firstErr);
  if (auto e = ctx.err()) return fail(*e);
  return {};
}

}  // namespace qv::dl
