// dl_batch_client: runs one Batch over a list file, as a process of its own so
// the benchmark can measure its wall time, CPU time and peak memory exactly
// like those of aria2c and curl.
//
//   dl_batch_client LIST DEST WORKERS [ENDPOINTS.json]
//
// LIST has one file per line: "size sha1 relpath url [alt-url...]".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "downloads/sources.hpp"
#include "downloads/transfer.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: dl_batch_client LIST DEST WORKERS [ENDPOINTS.json]\n");
    return 2;
  }
  if (argc > 4) setenv("QUILLAVEN_ENDPOINTS", argv[4], 1);
  std::ifstream in(argv[1]);
  std::string dest = argv[2];
  int workers = std::atoi(argv[3]);
  std::vector<qv::dl::File> files;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    qv::dl::File f;
    std::string rel;
    if (!(ls >> f.Size >> f.SHA1 >> rel >> f.URL)) continue;
    f.Path = dest + "/" + rel;
    for (std::string alt; ls >> alt;) f.Alt.push_back(alt);
    files.push_back(std::move(f));
  }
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
