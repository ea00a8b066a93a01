// dl_bench: the transfer engine against curl and aria2c over a matrix of
// cells (size mix × link × latency per request, and one cell with a crawling
// first source). In every cell the three clients run one after another
// against the same fake_upstream processes on 127.0.0.1, each as its own
// process; wall time, CPU seconds (user + system) and peak resident memory
// come from wait4(). The link is the fake upstream's own shaping: a shared
// bandwidth cap over all its answers and a fixed wait before each answer.
// Everything stops by itself: a client that runs past its time limit
// (3 × the bound, at least 20 s) is killed and reported as such.
//
//   dl_bench [WORKDIR] [--cells A,B,...] [--runs N] [--workers N] [--clients batch,curl,aria2c]
//            [--batch-client PATH]
//
// --batch-client runs another build of dl_batch_client (say, of an older
// commit) in the Batch column, to compare two builds side by side.
//
// Bound of a cell: the largest of three lower bounds that hold for any
// client with at most `workers` transfers at once, each request waiting the
// latency before its first byte:
//   - bytes ÷ bandwidth;
//   - ceil(files ÷ workers) × latency: some transfer slot carries at least
//     that many requests, one after another;
//   - latency + (bytes − one 16 KiB pacing slice) ÷ bandwidth: nothing flows
//     before the first answer, and the fake's pacer sends a slice at once
//     and then keeps to the bandwidth.
// The bench prints all three and the old figure (bytes ÷ bandwidth against
// files × latency ÷ workers, fractional rounds).
// curl verifies nothing; aria2c and Batch check every file's SHA-1. In the
// crawl cell curl gets only the fast source (it has no notion of
// alternatives), so its time is what a client that knew the good source
// would take.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/crypto.hpp"
#include "upstream.hpp"
#include "workloads.hpp"

namespace fsys = std::filesystem;
using qv::bench::Item;
using qv::bench::Mix;

namespace {

struct Cell {
  const char* id;
  Mix mix;
  int linkMbit;
  int latencyMs;
  double scale;  // share of the mix's files, so slow links still run in about 20 s per client
  enum Sources {
    One,         // one source
    CrawlFirst,  // two sources, the first crawling at 20 KiB/s
    TwoFast,     // two sources at full speed, each with its own cap: what racing costs in CPU
  } sources;
  bool twoSources() const { return sources != One; }
};

// Every mix, link and latency appears at least once.
// J is cell A with a second fast source; K the tiny files at 50 ms per
// request, where answers held back show most.
const Cell kCells[] = {
    {"A", Mix::Modern, 1000, 20, 1.0, Cell::One},
    {"B", Mix::Modern, 100, 5, 0.5, Cell::One},
    {"C", Mix::Legacy, 1000, 150, 1.0, Cell::One},
    {"D", Mix::Legacy, 20, 20, 0.25, Cell::One},
    {"E", Mix::Tiny, 1000, 150, 1.0, Cell::One},
    {"F", Mix::Tiny, 20, 5, 1.0, Cell::One},
    {"G", Mix::Single, 1000, 5, 1.0, Cell::One},
    {"H", Mix::Single, 100, 150, 1.0, Cell::One},
    {"I", Mix::Modern, 1000, 20, 1.0, Cell::CrawlFirst},
    {"J", Mix::Modern, 1000, 20, 1.0, Cell::TwoFast},
    {"K", Mix::Tiny, 1000, 50, 1.0, Cell::One},
};
constexpr int64_t kPaceSlice = 16 * 1024;  // the fake upstream's slice under a bandwidth cap
constexpr int64_t kCrawl = 20 * 1024;

struct Child {
  pid_t pid = -1;
  std::string url;
};

// Starts fake_upstream and reads the base URL from its first output line.
Child startFake(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  return {pid, line};
}

void stopChild(const Child& c) {
  kill(c.pid, SIGTERM);
  waitpid(c.pid, nullptr, 0);
}

struct Measure {
  double wall = 0, cpu = 0;
  long rssKiB = 0;
  bool ok = false;
  bool killed = false;
};

// Runs a client to its end or until the limit, then kills it.
Measure run(const std::vector<std::string>& args, const std::string& log, double limitSeconds) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = std::freopen(log.c_str(), "w", stdout);
    (void)f;
    dup2(1, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  Measure m;
  std::string statusFile = "/proc/" + std::to_string(pid) + "/status";
  for (;;) {
    // The peak resident size of the client's own image: wait4() would also
    // count this program's pages, which the child held until its exec.
    if (std::ifstream in(statusFile); in) {
      bool execd = true;
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Name:")) execd = line.find("dl_bench") == std::string::npos;
        if (execd && line.starts_with("VmHWM:")) {
          long kib = std::atol(line.c_str() + 6);
          if (kib > m.rssKiB) m.rssKiB = kib;
        }
      }
    }
    pid_t r = wait4(pid, &status, WNOHANG, &ru);
    if (r == pid) break;
    double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (at > limitSeconds && !m.killed) {
      kill(pid, SIGKILL);
      m.killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  m.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  m.ok = !m.killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

// Writes the mix's files once (a marker file says they are complete).
void prepare(const std::string& srv, const std::vector<Item>& items) {
  std::string marker = srv + "/.complete";
  if (fsys::exists(marker)) return;
  for (const auto& it : items) {
    std::string body = qv::fake::generatedContent(it.size, it.seed);
    fsys::path p = fsys::path(srv) / it.rel;
    fsys::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(body.data(), static_cast<std::streamsize>(body.size()));
  }
  std::ofstream(marker) << "ok\n";
}

bool complete(const std::string& dest, const std::vector<Item>& items) {
  for (const auto& it : items) {
    std::error_code ec;
    auto size = fsys::file_size(fsys::path(dest) / it.rel, ec);
    if (ec || static_cast<int64_t>(size) != it.size) return false;
  }
  return true;
}

struct Row {
  const Cell* cell;
  size_t files;
  double mib;
  double bound;
  double oldBound;  // fractional rounds, as before
  Measure batch, curl, aria;
};

}  // namespace

int main(int argc, char** argv) {
  std::string work = "/tmp/qv-dlbench";
  std::string only;
  std::string clients = "batch,curl,aria2c";
  int runs = 1;
  int workers = 64;
  std::string batchClient = QV_BATCH_CLIENT;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--cells" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--clients" && i + 1 < argc) {
      clients = argv[++i];
    } else if (a == "--batch-client" && i + 1 < argc) {
      batchClient = argv[++i];
    } else if (a == "--workers" && i + 1 < argc) {
      workers = std::atoi(argv[++i]);
    } else if (a.starts_with("-")) {
      // Anything else that looks like an option (--help, a misspelling) is
      // not taken for the work folder.
      std::fprintf(stderr,
                   "usage: dl_bench [WORKDIR] [--cells A,B,...] [--runs N] [--workers N]\n"
                   "                [--clients batch,curl,aria2c] [--batch-client PATH]\n");
      return a == "--help" || a == "-h" ? 0 : 2;
    } else {
      work = a;
    }
  }
  std::string dest = work + "/dest";
  std::vector<Row> rows;
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::printf(
      "machine: %s, %u cores (shared with other work: figures are noisy; the three "
      "clients of a cell run back to back against the same servers)\n",
      host, std::thread::hardware_concurrency());

  for (const Cell& cell : kCells) {
    if (!only.empty() &&
        ("," + only + ",").find(std::string(",") + cell.id + ",") == std::string::npos)
      continue;
    bool real = false;
    std::vector<Item> all = qv::bench::makeMix(cell.mix, real);
    std::string srv = work + "/srv-" + qv::bench::mixName(cell.mix);
    prepare(srv, all);
    std::vector<Item> items = qv::bench::scaled(all, cell.scale);
    int64_t bytes = 0;
    for (const auto& it : items) bytes += it.size;
    std::vector<std::string> sums;
    for (const auto& it : items) {
      sums.push_back(qv::crypto::sha1Hex(qv::fake::generatedContent(it.size, it.seed)));
    }
    const int64_t bandwidth = static_cast<int64_t>(cell.linkMbit) * 1000000 / 8;
    const double latency = cell.latencyMs / 1000.0;
    const double byBytes = static_cast<double>(bytes) / static_cast<double>(bandwidth);
    const auto rounds = static_cast<double>((items.size() + static_cast<size_t>(workers) - 1) /
                                            static_cast<size_t>(workers));
    const double byRounds = rounds * latency;
    const double byFirstAnswer =
        latency + static_cast<double>(std::max<int64_t>(0, bytes - kPaceSlice)) /
                      static_cast<double>(bandwidth);
    const double oldBound =
        std::max(byBytes, static_cast<double>(items.size()) * latency / workers);
    double bound = std::max({byBytes, byRounds, byFirstAnswer});
    double limit = std::max(20.0, bound * 3);

    // The fast source, and in the two-source cells the other (first) one.
    std::string lat = std::to_string(cell.latencyMs);
    Child fast = startFake({QV_FAKE_UPSTREAM, "--dir", "/=" + srv, "--dir", "/maven/=" + srv,
                            "--latency-ms", lat, "--bandwidth", std::to_string(bandwidth)});
    Child other;
    if (cell.sources == Cell::CrawlFirst) {
      other = startFake({QV_FAKE_UPSTREAM, "--dir", "/=" + srv, "--latency-ms", lat, "--throttle",
                         std::to_string(kCrawl)});
    } else if (cell.sources == Cell::TwoFast) {
      other = startFake({QV_FAKE_UPSTREAM, "--dir", "/=" + srv, "--latency-ms", lat, "--bandwidth",
                         std::to_string(bandwidth)});
    }

    std::string cw = work + "/cell-" + cell.id;
    fsys::create_directories(cw);
    std::string batchList = cw + "/batch.txt", ariaList = cw + "/aria.txt",
                curlList = cw + "/curl.txt", endpoints = cw + "/endpoints.json";
    {
      std::ofstream b(batchList), a(ariaList), c(curlList);
      for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        std::string fastUrl = fast.url + "/" + it.rel;
        if (cell.twoSources()) {
          // Batch sees the official host (the other source) and its mirror
          // (fast) through its own mirror table.
          b << it.size << ' ' << sums[i] << ' ' << it.rel << " https://libraries.minecraft.net/"
            << it.rel << '\n';
          a << other.url << "/" << it.rel << '\t' << fastUrl;
        } else {
          b << it.size << ' ' << sums[i] << ' ' << it.rel << ' ' << fastUrl << '\n';
          a << fastUrl;
        }
        a << "\n  out=" << it.rel << "\n  checksum=sha-1=" << sums[i] << '\n';
        c << "url = \"" << fastUrl << "\"\noutput = \"" << dest << "/" << it.rel << "\"\n";
      }
      if (cell.twoSources()) {
        std::ofstream(endpoints) << nlohmann::json{
            {"https://libraries.minecraft.net/", other.url + "/"},
            {"https://bmclapi2.bangbang93.com/", fast.url + "/"},
        }.dump();
      }
    }

    std::vector<std::string> batchArgs = {batchClient, batchList, dest, std::to_string(workers)};
    if (cell.twoSources()) batchArgs.push_back(endpoints);
    std::vector<std::string> ariaArgs = {"aria2c",
                                         "-i",
                                         ariaList,
                                         "-d",
                                         dest,
                                         "-j",
                                         std::to_string(workers),
                                         "-x",
                                         "6",
                                         "-s",
                                         "6",
                                         "-k",
                                         "1M",
                                         "--file-allocation=none",
                                         "--allow-overwrite=true",
                                         "--auto-file-renaming=false",
                                         "--console-log-level=warn",
                                         "--summary-interval=0",
                                         "-q"};
    std::vector<std::string> curlArgs = {"curl",
                                         "--parallel",
                                         "--parallel-max",
                                         std::to_string(workers),
                                         "--create-dirs",
                                         "-s",
                                         "-S",
                                         "--fail",
                                         "-K",
                                         curlList};

    Row row{&cell, items.size(), static_cast<double>(bytes) / 1048576.0, bound, oldBound, {}, {},
            {}};
    std::printf(
        "\ncell %s: %s%s, %zu files, %.1f MiB, %d Mbit/s, %d ms%s; bound %.2f s = max(bytes/bw "
        "%.2f, %.0f rounds x latency %.2f, latency + bytes/bw %.2f); old bound %.2f s\n",
        cell.id, qv::bench::mixName(cell.mix), real ? "" : " (generated sizes: no fixtures)",
        items.size(), row.mib, cell.linkMbit, cell.latencyMs,
        cell.sources == Cell::CrawlFirst ? ", first source crawling"
        : cell.sources == Cell::TwoFast  ? ", two fast sources"
                                         : "",
        bound, byBytes, rounds, byRounds, byFirstAnswer, oldBound);
    std::fflush(stdout);
    auto once = [&](const char* name, const std::vector<std::string>& args) {
      std::vector<Measure> ms;
      std::string key = name;
      for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (("," + clients + ",").find("," + key + ",") == std::string::npos) return Measure{};
      for (int r = 0; r < runs; ++r) {
        fsys::remove_all(dest);
        fsys::create_directories(dest);
        sync();
        Measure m = run(args, cw + "/log-" + name + ".txt", limit);
        m.ok = m.ok && complete(dest, items);
        std::printf("  %-7s %7.2f s wall %6.2f s cpu %7.1f MiB%s\n", name, m.wall, m.cpu,
                    static_cast<double>(m.rssKiB) / 1024.0,
                    m.killed ? "  KILLED at the time limit" : (m.ok ? "" : "  INCOMPLETE"));
        std::fflush(stdout);
        ms.push_back(m);
      }
      // Each figure's own median: the run with the median wall time may have
      // had an unusually busy or quiet CPU.
      auto median = [&](auto field) {
        std::vector<std::remove_cvref_t<decltype(ms[0].*field)>> v;
        for (const auto& m : ms) v.push_back(m.*field);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
      };
      std::sort(ms.begin(), ms.end(), [](auto& x, auto& y) { return x.wall < y.wall; });
      Measure mid = ms[ms.size() / 2];
      mid.cpu = median(&Measure::cpu);
      mid.rssKiB = median(&Measure::rssKiB);
      return mid;
    };
    row.batch = once("Batch", batchArgs);
    row.curl = once("curl", curlArgs);
    row.aria = once("aria2c", ariaArgs);
    rows.push_back(row);
    stopChild(fast);
    if (cell.twoSources()) stopChild(other);
    fsys::remove_all(dest);
  }

  std::printf(
      "\n| cell | mix | files | MiB | link | latency | bound s | old bound s | Batch s | Batch CPU "
      "s | "
      "Batch MiB | wall vs curl | CPU vs curl | mem vs curl | wall vs aria2c | "
      "CPU vs aria2c | mem vs aria2c | Batch vs bound |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    auto rss = [](const Measure& m) { return static_cast<double>(m.rssKiB); };
    std::printf(
        "| %s | %s%s | %zu | %.0f | %d Mbit/s | %d ms | %.2f | %.2f | %.2f%s | %.2f | %.1f | "
        "%.2f%s "
        "| %.2f | %.2f | %.2f%s | %.2f | %.2f | %.2f |\n",
        r.cell->id, qv::bench::mixName(r.cell->mix),
        r.cell->sources == Cell::CrawlFirst ? " (crawl first)"
        : r.cell->sources == Cell::TwoFast  ? " (two fast)"
                                            : "",
        r.files, r.mib, r.cell->linkMbit, r.cell->latencyMs, r.bound, r.oldBound, r.batch.wall,
        r.batch.ok ? "" : " (failed)", r.batch.cpu, static_cast<double>(r.batch.rssKiB) / 1024.0,
        ratio(r.batch.wall, r.curl.wall), r.curl.ok ? "" : " (curl failed)",
        ratio(r.batch.cpu, r.curl.cpu), ratio(rss(r.batch), rss(r.curl)),
        ratio(r.batch.wall, r.aria.wall), r.aria.ok ? "" : " (aria2c failed)",
        ratio(r.batch.cpu, r.aria.cpu), ratio(rss(r.batch), rss(r.aria)),
        ratio(r.batch.wall, r.bound));
  }
  return 0;
}
