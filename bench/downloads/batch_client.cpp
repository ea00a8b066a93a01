// dl_batch_client: runs one Batch over a list file, as a process of its own so
// the benchmark can measure its wall time, CPU time and peak memory exactly
// like those of aria2c and curl.
//
//   dl_batch_client LIST DEST WORKERS [ENDPOINTS.json]
//
// LIST has one file per line: "size sha1 relpath url [alt-url...]".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "downloads/sources.hpp"
#include "downloads/transfer.hpp"

namespace {

// The list is read whole and split by hand: its time counts in the process's,
// as reading their lists counts in curl's and aria2c's.
std::vector<qv::dl::File> readList(const char* path, const std::string& dest) {
  // Every buffer is sized once: fresh memory costs a page fault per page,
  // and on a virtual machine each costs microseconds.
  std::string text;
  if (std::FILE* in = std::fopen(path, "rb")) {
    std::fseek(in, 0, SEEK_END);
    text.resize(static_cast<size_t>(std::max(0L, std::ftell(in))));
    std::rewind(in);
    text.resize(std::fread(text.data(), 1, text.size(), in));
    std::fclose(in);
  }
  std::vector<qv::dl::File> files;
  files.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (std::string_view rest = text; !rest.empty();) {
    auto eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    std::vector<std::string_view> words;
    for (size_t at = 0; at < line.size();) {
      size_t end = std::min(line.find(' ', at), line.size());
      if (end > at) words.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    if (words.size() < 4) continue;
    qv::dl::File f;
    f.Size = std::strtoll(std::string(words[0]).c_str(), nullptr, 10);
    f.SHA1 = words[1];
    f.Path = dest + "/" + std::string(words[2]);
    f.URL = words[3];
    for (size_t i = 4; i < words.size(); ++i) f.Alt.emplace_back(words[i]);
    files.push_back(std::move(f));
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: dl_batch_client LIST DEST WORKERS [ENDPOINTS.json]\n");
    return 2;
  }
  if (argc > 4) setenv("QUILLAVEN_ENDPOINTS", argv[4], 1);
  std::string dest = argv[2];
  int workers = std::atoi(argv[3]);
  std::vector<qv::dl::File> files = readList(argv[1], dest);
  // The benchmark names its sources itself; no probe of the real hosts.
  qv::dl::setSource("official");
  auto t0 = std::chrono::steady_clock::now();
  qv::Reporter report;
  if (std::getenv("QV_BENCH_VERBOSE")) {
    report = [t0](const qv::Progress& p) {
      double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::fprintf(stderr, "%6.2f s  %d/%d files  %.1f MiB  %.1f MiB/s\n", at, p.Done, p.Total,
                   static_cast<double>(p.Bytes) / 1048576.0,
                   static_cast<double>(p.Speed) / 1048576.0);
    };
  }
  auto st = qv::dl::Batch(qv::Context::background(), "bench", files, workers, report);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!st) {
    std::fprintf(stderr, "batch failed: %s\n", st.error().text().c_str());
    return 1;
  }
  std::fprintf(stderr, "batch: %zu files in %.2f s\n", files.size(), secs);
  return 0;
}
