// Two figures of the loader installs, against loopback fakes:
//  1. CreateInstance of a Fabric instance for a game version already on disk
//     (loader list and profile from the fake), beside the bare floor: the
//     same two requests with the HTTP client and one file write.
//  2. A Forge install with two processors, split into the downloads (the
//     same files fetched by a bare Batch), the Java start-ups (the same two
//     processors run directly) and what is left: the launcher's overhead.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "downloads/sources.hpp"
#include "downloads/transfer.hpp"
#include "fake_game.hpp"
#include "fake_loaders.hpp"
#include "gamedata/manifest_fetch.hpp"
#include "java/discovery.hpp"
#include "loaders/create_instance.hpp"
#include "loaders/forge_install.hpp"
#include "platform/fs.hpp"
#include "platform/http_client.hpp"
#include "platform/url_rewrite.hpp"
#include "upstream.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace stdfs = std::filesystem;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string freshGame(const std::string& root, int i) {
  std::string dir = root + "/game" + std::to_string(i);
  qv::fake::FakeVersionOptions opts;
  opts.id = "1.20.1";
  (void)qv::fake::installFakeVersion(dir, opts);
  return dir;
}

}  // namespace

int main() {
  qv::fake::Upstream up;
  if (!up.start()) return 1;
  json rw = {{"https://piston-meta.mojang.com/", up.url("/meta/")}};
  for (const auto& [from, to] : qv::fake::loaderRewrites(up)) rw[from] = to;
  qv::http::setEndpointRewrite(*qv::http::UrlRewrite::parse(rw.dump()));
  qv::dl::setSource("official");
  char tmpl[] = "/tmp/qv-bench-loaders-XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  // The caches a service would keep across installs.
  qv::ManifestCache manifests;
  qv::JavaCache javaCache;
  const auto ctx = qv::Context::background().with(manifests).with(javaCache);
  constexpr int kRuns = 15;

  // 1. Fabric.
  qv::fake::serveFabricLike(up, "fabric", "1.20.1", {"0.16.10", "0.16.9"});
  std::string fabricGame = freshGame(root, 0);
  std::vector<double> create, floor;
  for (int i = 0; i < kRuns + 1; ++i) {
    qv::InstallEnv env;
    env.cfg.GameDir = fabricGame;
    env.Name = "Fabric " + std::to_string(i);
    auto t = Clock::now();
    auto id = qv::CreateInstance(ctx, "1.20.1", "fabric", "", env);
    double ms = msSince(t);
    if (!id) {
      std::fprintf(stderr, "create failed: %s\n", id.error().text().c_str());
      return 1;
    }
    auto b = Clock::now();
    auto list = qv::dl::getOnce(ctx, up.url("/fabric-meta/v2/versions/loader/1.20.1"),
                                std::chrono::seconds(10));
    auto profile =
        qv::dl::getOnce(ctx, up.url("/fabric-meta/v2/versions/loader/1.20.1/0.16.10/profile/json"),
                        std::chrono::seconds(10));
    (void)qv::fs::writeFileAtomic(root + "/floor.json", *profile);
    double bare = msSince(b);
    if (i == 0) continue;  // warm-up
    create.push_back(ms);
    floor.push_back(bare);
  }
  std::printf(
      "Fabric CreateInstance: median %.2f ms (goal < 50 ms); bare requests + write %.2f ms; ratio "
      "%.2fx\n",
      median(create), median(floor), median(create) / median(floor));

  // 2. Forge with two processors.
  qv::fake::ForgeInstaller forge;
  qv::fake::serveForgeInstaller(up, forge);
  std::vector<double> total, download, java, processors, before;
  constexpr int kForgeRuns = 12;
  for (int i = 0; i < kForgeRuns + 1; ++i) {
    std::string game = freshGame(root, 100 + i);
    qv::InstallEnv env;
    env.cfg.GameDir = game;
    env.cfg.Threads = 8;
    env.DataDir = root + "/data";
    env.Name = "Forge";
    auto t = Clock::now();
    double processorsFrom = -1;
    env.Stage = [t, &processorsFrom](const std::string& s) {
      if (processorsFrom < 0 && s.starts_with("安装处理")) processorsFrom = msSince(t);
      if (std::getenv("QV_BENCH_STAGES"))
        std::fprintf(stderr, "  %7.1f ms %s\n", msSince(t), s.c_str());
    };
    auto id = qv::InstallForge(ctx, "1.20.1", "forge", forge.version, env);
    double ms = msSince(t);
    if (!id) {
      std::fprintf(stderr, "forge failed: %s\n", id.error().text().c_str());
      return 1;
    }

    // The same downloads, bare: installer (with its checksum file) and libraries.
    std::string other = root + "/dl" + std::to_string(i);
    const std::string inst = qv::forgeInstallerURL("forge", forge.version);
    auto d = Clock::now();
    (void)qv::dl::GetBytes(ctx, inst + ".sha1");
    std::vector<qv::dl::File> files{
        {inst, other + "/installer.jar", "", 0, {}},
        {"https://maven.minecraftforge.net/net/example/installer/copyfile/1.0/copyfile-1.0.jar",
         other + "/copyfile.jar",
         "",
         0,
         {}},
        {"https://maven.minecraftforge.net/net/minecraftforge/fmlloader/" + forge.version +
             "/fmlloader-" + forge.version + ".jar",
         other + "/fmlloader.jar",
         "",
         0,
         {}},
    };
    (void)qv::dl::Batch(ctx, "bench", files, 8);
    double dlMs = msSince(d);

    // The same two processors, run directly.
    auto javas = qv::DetectJava(ctx, game, env.DataDir);
    std::string javaPath = javas.empty() ? "/usr/bin/java" : javas.front().Path;
    const std::string lib = game + "/libraries/net/example/installer/";
    // Through the plain C library (fork, exec, wait), not the launcher's process code.
    auto j = Clock::now();
    std::string copy =
        javaPath + " -cp " + lib + "copyfile/1.0/copyfile-1.0.jar fake.installer.CopyFile --from " +
        game + "/libraries/net/example/marker/1.0/marker-1.0.txt --to " + other + "/copy.out";
    std::string write = javaPath + " -cp " + lib +
                        "writetext/1.0/writetext-1.0.jar fake.installer.WriteText --to " + other +
                        "/write.out --text x";
    if (std::system(copy.c_str()) != 0 || std::system(write.c_str()) != 0) return 1;
    double javaMs = msSince(j);
    if (i == 0) continue;  // warm-up (Java detection, JIT caches)
    total.push_back(ms);
    download.push_back(dlMs);
    java.push_back(javaMs);
    processors.push_back(ms - processorsFrom);
    before.push_back(processorsFrom);
  }
  {
    double t = median(total), d = median(download), j = median(java), o = t - d - j;
    std::printf(
        "Forge install (2 processors, median): total %.1f ms = download %.1f ms + bare Java runs "
        "%.1f ms + "
        "launcher %.1f ms (%.1f%% of the total; goal < 10%%)\n",
        t, d, j, o, 100.0 * o / t);
  }
  // The two JVM start-ups swing by hundreds of milliseconds on a loaded
  // machine, which hides a few milliseconds of the launcher's own work in the
  // subtraction above. Measured inside the install instead: everything before
  // the first processor, less the bare downloads, is the launcher's own.
  double p = median(processors), b = median(before), d = median(download);
  std::printf(
      "Forge install split by stages (median): total %.1f ms = download %.1f ms + processors "
      "(Java) %.1f ms "
      "+ launcher %.1f ms (%.1f%%); bare Java runs of the same two processors %.1f ms\n",
      median(total), d, p, b - d, 100.0 * (b - d) / median(total), median(java));
  std::error_code ec;
  stdfs::remove_all(root, ec);
  return 0;
}
