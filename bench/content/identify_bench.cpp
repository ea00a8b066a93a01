// Identifies a mods folder of 300 files of realistic sizes (50 KiB to 15 MiB,
// about 600 MiB in all), cold (nothing cached: every file hashed, the
// catalogue asked through the loopback fake) and warm (everything from the
// cache), and runs sha1sum over the same files side by side. Rounds alternate
// between the two so both see the same page cache.
//
//   bench_identify [--rounds N] [--dir FOLDER]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "content/identify.hpp"
#include "content/mod_cache.hpp"
#include "downloads/sources.hpp"
#include "modrinth.hpp"
#include "platform/fs.hpp"
#include "platform/url_rewrite.hpp"
#include "upstream.hpp"

// Builds a fixed set of generated jar files under the work folder, points the catalogue's
// addresses at a local fake server, then times two ways of reading the files. Each round runs
// sha1sum as a child process, wipes the identify cache, times one Identify call that fills it, and
// times twenty more that reuse it. The samples gather in three vectors, and their medians and
// ratio are printed at the end. The generated files stay on disk for the next run.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fsys = std::filesystem;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes a copy, so the caller's samples keep their order. Needs at least one sample; with an even
// count it returns the upper of the two middle values, so 60 samples give the 31st smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// 300 sizes, log-uniform between 50 KiB and 15 MiB, scaled to about 600 MiB.
std::vector<int64_t> modSizes() {
  // The fixed seed repeats the same sizes on every run, which lets main keep files already on
  // disk.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(std::log(50.0 * 1024), std::log(15.0 * 1024 * 1024));
  std::vector<double> raw(300);
  double sum = 0;
  for (auto& r : raw) sum += (r = std::exp(u(rng)));
  double scale = 600.0 * 1024 * 1024 / sum;
  std::vector<int64_t> out;
  for (double r : raw) {
    // Clamping comes after scaling, so the sum can drift a little from 600 MiB.
    out.push_back(
        std::clamp<int64_t>(static_cast<int64_t>(r * scale), 50 * 1024, 15 * 1024 * 1024));
  }
  return out;
}

double runSha1sum(const std::string& folder, const std::vector<std::string>& names) {
  std::vector<std::string> args{"sha1sum"};
  for (const auto& n : names) args.push_back(folder + "/" + n);
  // Pointers are taken only once args is complete: a later push_back could move the strings and
  // leave them dangling.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Discards the checksums the child prints; its error messages still show.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sha1sum", &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "sha1sum could not be started\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return msSince(t0);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::string base = (fsys::temp_directory_path() / "qv-bench-identify").string();
  // Options are read in pairs, so a last argument without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) base = argv[i + 1];
  }
  std::string run = base + "/run", mods = run + "/mods";
  fsys::create_directories(mods);
  std::vector<std::string> names;
  int64_t total = 0;
  auto sizes = modSizes();
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string name = "mod-" + std::to_string(i) + ".jar";
    names.push_back(name);
    total += sizes[i];
    std::string path = mods + "/" + name;
    std::error_code ec;
    // Only the size decides on reuse. If file_size fails it returns the maximum value, which
    // becomes -1 here and matches no size, so the file is written again.
    if (fsys::exists(path, ec) && static_cast<int64_t>(fsys::file_size(path, ec)) == sizes[i])
      continue;
    // Seeding by index gives a rewritten file the same bytes as before.
    std::string data = qv::fake::generatedContent(sizes[i], i + 1);
    (void)qv::fs::writeFileAtomic(path, data);
  }
  std::printf("folder: %zu files, %.1f MiB\n", names.size(), total / 1048576.0);

  qv::fake::Upstream up;
  if (!up.start()) return 1;
  qv::fake::FakeModrinth modrinth(up);
  qv::http::setEndpointRewrite(*qv::http::UrlRewrite::parse(modrinth.rewriteJSON()));
  qv::dl::setSource("official");

  // Page cache warm for both sides.
  runSha1sum(mods, names);
  std::vector<double> sha, cold, warm;
  for (int r = 0; r < rounds; ++r) {
    sha.push_back(runSha1sum(mods, names));

    // The cache lies beside the run folder, so wiping it leaves the mods in place.
    fsys::remove_all(base + "/cache");
    // A fresh cache each round, as after a first start.
    qv::content::IdentifyCache cache(base + "/cache");
    qv::Context ctx = qv::Context::background().with(cache);
    auto t0 = Clock::now();
    auto got = qv::content::Identify(ctx, run, "mod");
    cold.push_back(msSince(t0));
    // A result that misses files would make the cold time look too good, so the run stops.
    if (got.items.size() != names.size() || got.err) {
      std::fprintf(stderr, "identification failed\n");
      return 1;
    }
    for (int w = 0; w < 20; ++w) {
      auto t1 = Clock::now();
      qv::content::Identify(ctx, run, "mod");
      warm.push_back(msSince(t1));
    }
  }
  double s = median(sha), c = median(cold), w = median(warm);
  std::printf("sha1sum (1 process):        %8.1f ms  (%.0f MiB/s)\n", s,
              total / 1048576.0 / (s / 1000));
  std::printf("Identify cold (4 hashers):  %8.1f ms  (%.0f MiB/s)  ratio to sha1sum %.2f\n", c,
              total / 1048576.0 / (c / 1000), c / s);
  std::printf("Identify warm (cache hit):  %8.2f ms\n", w);
  // The fake counts requests over all rounds, warm calls included; 3 requests in 3 rounds print 1,
  // and the division drops any remainder.
  std::printf("catalogue hash requests per cold run: %zu\n",
              modrinth.requests("/v2/version_files").size() / static_cast<size_t>(rounds));
  return 0;
}
