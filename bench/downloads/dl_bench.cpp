// dl_bench: the transfer engine against aria2c and curl on a realistic game
// install: about 4,000 files, mostly 1-100 KiB asset objects, sixty
// libraries up to a few MiB and one 25 MiB client jar, about 150 MiB in all,
// served by the fake_upstream program with a fixed latency per request and a
// bandwidth cap. Each client runs as its own process; wall time, CPU seconds
// (user + system) and peak resident memory come from wait4().
//
//   dl_bench [WORKDIR] [--bandwidth MiB/s] [--latency-ms N] [--runs N]
//
// Scenario "one source": every client gets the same loopback URLs.
// Scenario "two sources, mirror crawling": the official host as before plus a
// mirror that sends each answer at 20 KiB/s; Batch sees both through its
// mirror table (QUILLAVEN_ENDPOINTS), aria2c gets both URLs per file, curl has
// no notion of alternatives and sits this one out.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "platform/crypto.hpp"
#include "upstream.hpp"

namespace fsys = std::filesystem;

namespace {

struct Item {
  std::string rel;
  int64_t size;
  std::string sha1;
};

std::vector<Item> makeWorkload(const std::string& srv) {
  std::mt19937_64 rng(42);
  auto logUniform = [&](double lo, double hi) {
    std::uniform_real_distribution<double> d(std::log(lo), std::log(hi));
    return static_cast<int64_t>(std::exp(d(rng)));
  };
  std::vector<Item> items;
  for (int i = 0; i < 3940; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "assets/%02x/%040x", i % 256, i);
    items.push_back({name, logUniform(1024, 100 * 1024), ""});
  }
  for (int i = 0; i < 60; ++i) {
    items.push_back({"libraries/org/example/lib" + std::to_string(i) + "/1.0/lib-1.0.jar",
                     logUniform(20 * 1024, 4 * 1024 * 1024), ""});
  }
  items.push_back({"versions/1.21/1.21.jar", 25 * 1024 * 1024, ""});

  std::string marker = srv + "/.complete";
  bool have = fsys::exists(marker);
  uint64_t seed = 1;
  for (auto& it : items) {
    std::string body = qv::fake::generatedContent(it.size, seed++);
    it.sha1 = qv::crypto::sha1Hex(body);
    if (!have) {
      fsys::path p = fsys::path(srv) / it.rel;
      fsys::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary)
          .write(body.data(), static_cast<std::streamsize>(body.size()));
    }
  }
  if (!have) std::ofstream(marker) << "ok\n";
  return items;
}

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
};

Measure run(const std::vector<std::string>& args, const std::string& log) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Measure m;
  m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  m.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  m.rssKiB = ru.ru_maxrss;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

// Whether every file arrived with its size.
bool complete(const std::string& dest, const std::vector<Item>& items) {
  for (const auto& it : items) {
    std::error_code ec;
    auto size = fsys::file_size(fsys::path(dest) / it.rel, ec);
    if (ec || static_cast<int64_t>(size) != it.size) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = "/tmp/qv-dlbench";
  int64_t bandwidthMiB = 50;
  int latencyMs = 20;
  int runs = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--bandwidth" && i + 1 < argc) {
      bandwidthMiB = std::atoll(argv[++i]);
    } else if (a == "--latency-ms" && i + 1 < argc) {
      latencyMs = std::atoi(argv[++i]);
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      work = a;
    }
  }
  const int64_t bandwidth = bandwidthMiB * 1024 * 1024;
  const int64_t crawl = 20 * 1024;
  const int workers = 64;
  std::string srv = work + "/srv";
  std::string dest = work + "/dest";
  fsys::create_directories(srv);
  std::fprintf(stderr, "preparing workload in %s\n", srv.c_str());
  auto items = makeWorkload(srv);
  int64_t totalBytes = 0;
  for (auto& it : items) totalBytes += it.size;

  Child official = startFake({QV_FAKE_UPSTREAM, "--dir", "/=" + srv, "--latency-ms",
                              std::to_string(latencyMs), "--bandwidth", std::to_string(bandwidth)});
  Child mirror = startFake({QV_FAKE_UPSTREAM, "--dir", "/maven/=" + srv, "--latency-ms",
                            std::to_string(latencyMs), "--throttle", std::to_string(crawl)});

  // Lists for each client.
  std::string batchOne = work + "/batch-one.txt", batchTwo = work + "/batch-two.txt";
  std::string ariaOne = work + "/aria-one.txt", ariaTwo = work + "/aria-two.txt";
  std::string curlOne = work + "/curl-one.txt", endpoints = work + "/endpoints.json";
  {
    std::ofstream b1(batchOne), b2(batchTwo), a1(ariaOne), a2(ariaTwo), c1(curlOne);
    for (const auto& it : items) {
      std::string u = official.url + "/" + it.rel;
      std::string table = "https://libraries.minecraft.net/" + it.rel;
      std::string m = mirror.url + "/maven/" + it.rel;
      b1 << it.size << ' ' << it.sha1 << ' ' << it.rel << ' ' << u << '\n';
      b2 << it.size << ' ' << it.sha1 << ' ' << it.rel << ' ' << table << '\n';
      a1 << u << "\n  out=" << it.rel << "\n  checksum=sha-1=" << it.sha1 << '\n';
      a2 << u << '\t' << m << "\n  out=" << it.rel << "\n  checksum=sha-1=" << it.sha1 << '\n';
      c1 << "url = \"" << u << "\"\noutput = \"" << dest << "/" << it.rel << "\"\n";
    }
    std::ofstream(endpoints) << nlohmann::json{
        {"https://libraries.minecraft.net/", official.url + "/"},
        {"https://bmclapi2.bangbang93.com/", mirror.url + "/"},
    }.dump();
  }

  std::vector<std::string> aria = {"aria2c",
                                   "-d",
                                   dest,
                                   "-j",
                                   std::to_string(workers),
                                   "-x",
                                   "6",
                                   "-s",
                                   "6",
                                   "-k",
                                   "1572864",
                                   "--file-allocation=none",
                                   "--allow-overwrite=true",
                                   "--auto-file-renaming=false",
                                   "--console-log-level=warn",
                                   "--summary-interval=0",
                                   "--check-certificate=false",
                                   "-q"};
  struct Client {
    std::string name;
    std::vector<std::string> args;
    bool twoSources;
  };
  std::vector<Client> clients = {
      {"Batch", {QV_BATCH_CLIENT, batchOne, dest, std::to_string(workers)}, false},
      {"aria2c", aria, false},
      {"curl",
       {"curl", "--parallel", "--parallel-max", std::to_string(workers), "--create-dirs", "-s",
        "-S", "--fail", "-K", curlOne},
       false},
      {"Batch", {QV_BATCH_CLIENT, batchTwo, dest, std::to_string(workers), endpoints}, true},
      {"aria2c", aria, true},
  };
  clients[1].args.insert(clients[1].args.end(), {"-i", ariaOne});
  clients[4].args.insert(clients[4].args.end(), {"-i", ariaTwo});

  double boundBw = static_cast<double>(totalBytes) / static_cast<double>(bandwidth);
  double boundLat = static_cast<double>(items.size()) * latencyMs / 1000.0 / workers;
  double bound = std::max(boundBw, boundLat) + latencyMs / 1000.0;
  std::printf("workload: %zu files, %.1f MiB; cap %lld MiB/s, latency %d ms, %d workers\n",
              items.size(), static_cast<double>(totalBytes) / 1048576.0,
              static_cast<long long>(bandwidthMiB), latencyMs, workers);
  std::printf("bound: max(bytes/cap %.2f s, files*latency/workers %.2f s) + latency = %.2f s\n",
              boundBw, boundLat, bound);

  std::vector<std::vector<Measure>> results(clients.size());
  for (int r = 0; r < runs; ++r) {
    for (size_t i = 0; i < clients.size(); ++i) {
      fsys::remove_all(dest);
      fsys::create_directories(dest);
      sync();
      Measure m = run(clients[i].args, work + "/log-" + std::to_string(i) + ".txt");
      m.ok = m.ok && complete(dest, items);
      results[i].push_back(m);
      std::fprintf(stderr, "%-7s %-11s run %d: %.2f s wall, %.2f s cpu, %ld MiB%s\n",
                   clients[i].name.c_str(), clients[i].twoSources ? "two sources" : "one source",
                   r + 1, m.wall, m.cpu, m.rssKiB / 1024, m.ok ? "" : "  FAILED");
    }
  }
  stopChild(official);
  stopChild(mirror);

  auto median = [](std::vector<Measure> v) {
    std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.wall < b.wall; });
    return v[v.size() / 2];
  };
  std::vector<Measure> med;
  for (auto& r : results) med.push_back(median(r));
  std::printf("\n%-26s %8s %8s %9s  %s\n", "client (scenario)", "wall s", "cpu s", "rss MiB",
              "ratios to Batch: wall / cpu / rss");
  for (size_t i = 0; i < clients.size(); ++i) {
    const Measure& base = med[clients[i].twoSources ? 3 : 0];
    std::string label = clients[i].name + (clients[i].twoSources ? " (two, crawl)" : " (one)");
    std::printf("%-26s %8.2f %8.2f %9.1f  %.2f / %.2f / %.2f%s\n", label.c_str(), med[i].wall,
                med[i].cpu, med[i].rssKiB / 1024.0, med[i].wall / base.wall, med[i].cpu / base.cpu,
                static_cast<double>(med[i].rssKiB) / static_cast<double>(base.rssKiB),
                med[i].ok ? "" : "  (incomplete)");
  }
  std::printf("Batch (one source) vs bound: %.2f s vs %.2f s (%.0f%% over)\n", med[0].wall, bound,
              (med[0].wall / bound - 1) * 100);
  return 0;
}
