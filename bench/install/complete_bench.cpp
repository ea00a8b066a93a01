// Warm Complete: an instance whose every file is already on disk, with about
// 4,000 asset objects and 60 libraries, against a bare stat() loop over the
// same paths. Also Resolve + libraryFiles of a real Fabric-on-vanilla chain.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "gamedata/resolve.hpp"
#include "install/asset_index.hpp"
#include "install/complete.hpp"
#include "install/library_files.hpp"
#include "platform/crypto.hpp"

namespace {

namespace fsys = std::filesystem;
using nlohmann::json;

// With the index, the client jar and the log config these make 4000 + 60 + 3 = 4063 paths, the
// number both file counters show.
constexpr int kAssets = 4000;
constexpr int kLibraries = 60;

void writeFile(const fsys::path& p, const std::string& body) {
  // The stream is a temporary, so the file is flushed and closed by the end of this statement.
  // Binary mode keeps the length on disk equal to body.size().
  fsys::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << body;
}

// A new folder of its own under the system's temporary folder.
std::string freshFolder(const std::string& prefix) {
  std::random_device random;
  for (;;) {
    auto dir = fsys::temp_directory_path() / (prefix + "-" + std::to_string(random()));
    // create_directory returns false when the folder already exists, so another number is drawn;
    // other errors throw and end the loop.
    if (fsys::create_directory(dir)) return dir.string();
  }
}

// A complete, installed instance in a temporary game folder.
struct WarmInstance {
  // Root of the instance. The destructor deletes everything below it.
  std::string game;
  std::vector<std::string> paths;  // every file Complete checks

  WarmInstance() {
    game = freshFolder("qv-bench");
    json objects = json::object();
    for (int i = 0; i < kAssets; ++i) {
      std::string body = "asset-" + std::to_string(i);
      // Each body differs, so there are 4000 distinct hashes and files. An object lies under the
      // first two digits of its hash: one starting "3f" goes to assets/objects/3f/.
      std::string hash = qv::crypto::sha1Hex(body);
      std::string p = game + "/assets/objects/" + hash.substr(0, 2) + "/" + hash;
      writeFile(p, body);
      paths.push_back(p);
      objects["minecraft/a/" + std::to_string(i)] = {{"hash", hash}, {"size", body.size()}};
    }
    // Dumped once and kept, because the sha1 and size in the version document below must describe
    // exactly the bytes written here.
    std::string index = json{{"objects", objects}}.dump();
    writeFile(game + "/assets/indexes/bench.json", index);
    paths.push_back(game + "/assets/indexes/bench.json");

    json libs = json::array();
    for (int i = 0; i < kLibraries; ++i) {
      // The path follows the Maven layout of the name below: org.bench:lib7:1.0 becomes
      // org/bench/lib7/1.0/lib7-1.0.jar. Change both together.
      std::string rel =
          "org/bench/lib" + std::to_string(i) + "/1.0/lib" + std::to_string(i) + "-1.0.jar";
      std::string body = "jar-" + std::to_string(i);
      writeFile(game + "/libraries/" + rel, body);
      paths.push_back(game + "/libraries/" + rel);
      libs.push_back({{"name", "org.bench:lib" + std::to_string(i) + ":1.0"},
                      {"downloads",
                       {{"artifact",
                         {{"path", rel},
                          {"sha1", qv::crypto::sha1Hex(body)},
                          {"size", body.size()},
                          {"url", "https://libraries.minecraft.net/" + rel}}}}}});
    }
    // These six bytes must agree with the size and sha1 given for the client download; the four of
    // the log config likewise agree with its size.
    writeFile(game + "/versions/bench/bench.jar", "client");
    paths.push_back(game + "/versions/bench/bench.jar");
    writeFile(game + "/assets/log_configs/client.xml", "<x/>");
    paths.push_back(game + "/assets/log_configs/client.xml");
    json doc = {
        {"id", "bench"},
        {"assetIndex",
         {{"id", "bench"},
          {"sha1", qv::crypto::sha1Hex(index)},
          {"size", index.size()},
          {"url", "https://piston-meta.mojang.com/bench.json"}}},
        {"downloads",
         {{"client",
           {{"sha1", qv::crypto::sha1Hex("client")},
            {"size", 6},
            {"url", "https://piston-data.mojang.com/client.jar"}}}}},
        {"logging",
         {{"client",
           {{"argument", "x"},
            {"file",
             {{"id", "client.xml"},
              {"sha1", ""},
              {"size", 4},
              {"url", "https://piston-data.mojang.com/c.xml"}}}}}}},
        {"libraries", libs},
    };
    // The version document itself is not added to paths, so BM_StatLoop does not visit it.
    writeFile(game + "/versions/bench/bench.json", doc.dump());
  }
  ~WarmInstance() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ec;
    fsys::remove_all(game, ec);
  }
};

// Built on the first call and shared by both benchmarks, so the thousands of files are written
// once, before a timing loop starts, and removed at program exit.
WarmInstance& instance() {
  static WarmInstance w;
  return w;
}

void BM_WarmComplete(benchmark::State& state) {
  WarmInstance& w = instance();
  // The decoded index stays cached across runs, as in the service.
  qv::AssetIndexCache indexes;
  const auto ctx = qv::Context::background().with(indexes);
  for (auto _ : state) {
    auto st = qv::Complete(ctx, w.game, "bench", 64, qv::Repair::Off);
    // A failure marks the benchmark as an error with its text, so no timing is reported for an
    // instance that did not pass.
    if (!st) state.SkipWithError(st.error().text().c_str());
  }
  state.counters["files"] = static_cast<double>(w.paths.size());
}
BENCHMARK(BM_WarmComplete)->Unit(benchmark::kMillisecond);

void BM_StatLoop(benchmark::State& state) {
  WarmInstance& w = instance();
  for (auto _ : state) {
    // One iteration walks the whole list, so its time compares directly with one Complete call.
    for (const std::string& p : w.paths) {
      struct stat st {};
      benchmark::DoNotOptimize(::stat(p.c_str(), &st));
    }
  }
  state.counters["files"] = static_cast<double>(w.paths.size());
}
BENCHMARK(BM_StatLoop)->Unit(benchmark::kMillisecond);

void BM_ResolveFabricChain(benchmark::State& state) {
  // The static makes the folder once, however often the library calls this function to settle on
  // an iteration count.
  static const std::string game = [] {
    std::string dir = freshFolder("qv-bench-fabric");
    std::string fixtures = QV_FIXTURES_DIR;
    std::error_code ec;
    fsys::create_directories(dir + "/versions/1.20.1");
    fsys::create_directories(dir + "/versions/fabric");
    // With ec a missing fixture does not throw here. The file is then absent, and the Resolve
    // below reports the failure.
    fsys::copy_file(fixtures + "/versions/1.20.1.json", dir + "/versions/1.20.1/1.20.1.json", ec);
    fsys::copy_file(
        fixtures + "/loaders/fabric/fabric-loader-0.14.22-1.20.1.installer-written.json",
        dir + "/versions/fabric/fabric.json", ec);
    return dir;
  }();
  for (auto _ : state) {
    // Starts from the loader's version, not 1.20.1, so that the whole chain is resolved each time.
    auto v = qv::Resolve(game, "fabric");
    if (!v) {
      state.SkipWithError("fixtures missing");
      // A range-based benchmark loop does not stop by itself after SkipWithError, and v holds no
      // value to go on with.
      break;
    }
    auto plan = qv::libraryFiles(game, *v);
    benchmark::DoNotOptimize(plan.classPath.size());
  }
}
BENCHMARK(BM_ResolveFabricChain)->Unit(benchmark::kMicrosecond);

}  // namespace
