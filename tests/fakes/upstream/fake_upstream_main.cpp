// fake_upstream: the loopback fake upstream as a program, for end-to-end runs
// and benchmarks. It prints its base URL ("http://127.0.0.1:PORT") on the
// first line of standard output and serves until SIGINT or SIGTERM.
//
//   fake_upstream [--port N] [--dir PREFIX=FOLDER]... [--latency-ms N]
//                 [--throttle BYTES_PER_S] [--bandwidth BYTES_PER_S]
//                 [--config FILE.json] [--port-file FILE] [--loaders GAME]
//
// --loaders (where the fake loaders were built) serves the loaders' services
// for one game version under the prefixes of fake_loaders.hpp: Fabric and
// Quilt 0.16.10, Forge GAME-47.2.0 and NeoForge GAME-47.1.106 with installers.
//
// The JSON file may hold the same settings and any faults:
//   { "port": 0, "bandwidth": 0, "dirs": { "/": "/srv/files" },
//     "put": { "/hello": "text" },
//     "faults": [ { "prefix": "/", "latencyMs": 20, "throttle": 0, "stallAfter": -1,
//                   "truncateAt": -1, "wrongContent": false, "status": 0,
//                   "ignoreRange": false, "closeConnection": false, "times": -1 } ],
//     "modrinth": [ { "id": "AAAA", "slug": "a", "title": "A", "type": "mod",
//                     "categories": ["fabric"], "downloads": 0, "icon": "",
//                     "versions": [ { "id": "v1", "number": "1.0",
//                                     "gameVersions": ["1.20.1"], "loaders": ["fabric"],
//                                     "files": [ { "filename": "a.jar", "content": "…" } ],
//                                     "dependencies": [ { "projectId": "B" } ] } ] } ] }
// "modrinth" serves a fake Modrinth API and CDN (see modrinth.hpp) with these
// projects, newest version first; map the real hosts as its rewrite says:
// api.modrinth.com and cdn.modrinth.com to "/", the mirror to "/mirror/".

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "modrinth.hpp"
#include "upstream.hpp"
#ifdef QV_FAKE_UPSTREAM_LOADERS
#include "fake_loaders.hpp"
#endif

namespace {

qv::fake::Fault faultFromJSON(const nlohmann::json& j) {
  qv::fake::Fault f;
  f.latency = std::chrono::milliseconds(j.value("latencyMs", 0));
  f.throttle = j.value("throttle", int64_t{0});
  f.stallAfter = j.value("stallAfter", int64_t{-1});
  f.truncateAt = j.value("truncateAt", int64_t{-1});
  f.wrongContent = j.value("wrongContent", false);
  f.status = j.value("status", 0);
  f.ignoreRange = j.value("ignoreRange", false);
  f.closeConnection = j.value("closeConnection", false);
  f.times = j.value("times", -1);
  return f;
}

std::vector<std::string> strings(const nlohmann::json& j, const char* key) {
  std::vector<std::string> out;
  if (j.contains(key) && j[key].is_array()) {
    for (const auto& v : j[key]) {
      if (v.is_string()) out.push_back(v.get<std::string>());
    }
  }
  return out;
}

qv::fake::ModrinthProject projectFromJSON(const nlohmann::json& j) {
  qv::fake::ModrinthProject p;
  p.id = j.value("id", "");
  p.slug = j.value("slug", p.id);
  p.title = j.value("title", p.id);
  p.type = j.value("type", "mod");
  p.description = j.value("description", "");
  p.icon = j.value("icon", "");
  p.downloads = j.value("downloads", int64_t{0});
  p.categories = strings(j, "categories");
  for (const auto& v : j.value("versions", nlohmann::json::array())) {
    qv::fake::ModrinthVersion ver;
    ver.id = v.value("id", "");
    ver.number = v.value("number", "");
    ver.gameVersions = strings(v, "gameVersions");
    ver.loaders = strings(v, "loaders");
    for (const auto& f : v.value("files", nlohmann::json::array())) {
      ver.files.push_back(
          {f.value("filename", "file.jar"), f.value("content", ""), f.value("primary", true)});
    }
    for (const auto& d : v.value("dependencies", nlohmann::json::array())) {
      ver.dependencies.push_back(
          {d.value("projectId", ""), d.value("versionId", ""), d.value("type", "required")});
    }
    p.versions.push_back(std::move(ver));
  }
  return p;
}

int usage() {
  std::fprintf(stderr,
               "usage: fake_upstream [--port N] [--dir PREFIX=FOLDER]... [--latency-ms N]\n"
               "                     [--throttle B/s] [--bandwidth B/s] [--config FILE]\n"
               "                     [--port-file FILE] [--loaders GAME]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qv::fake::Upstream up;
  std::unique_ptr<qv::fake::FakeModrinth> modrinth;
  int port = 0;
  std::string portFile;
  qv::fake::Fault all;
  bool haveAll = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::exit(usage());
      }
      return argv[++i];
    };
    if (a == "--port") {
      port = std::atoi(next().c_str());
    } else if (a == "--dir") {
      std::string v = next();
      auto eq = v.find('=');
      if (eq == std::string::npos) return usage();
      up.serveDir(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--latency-ms") {
      all.latency = std::chrono::milliseconds(std::atoi(next().c_str()));
      haveAll = true;
    } else if (a == "--throttle") {
      all.throttle = std::atoll(next().c_str());
      haveAll = true;
    } else if (a == "--bandwidth") {
      up.setBandwidth(std::atoll(next().c_str()));
    } else if (a == "--port-file") {
      portFile = next();
    } else if (a == "--config") {
      std::ifstream in(next());
      std::stringstream ss;
      ss << in.rdbuf();
      auto j = nlohmann::json::parse(ss.str(), nullptr, false);
      if (j.is_discarded() || !j.is_object()) {
        std::fprintf(stderr, "fake_upstream: bad config file\n");
        return 2;
      }
      port = j.value("port", port);
      if (j.contains("bandwidth")) up.setBandwidth(j["bandwidth"].get<int64_t>());
      if (j.contains("dirs")) {
        for (auto& [k, v] : j["dirs"].items()) up.serveDir(k, v.get<std::string>());
      }
      if (j.contains("put")) {
        for (auto& [k, v] : j["put"].items()) up.put(k, v.get<std::string>());
      }
      if (j.contains("modrinth") && j["modrinth"].is_array()) {
        if (!modrinth) modrinth = std::make_unique<qv::fake::FakeModrinth>(up);
        for (const auto& p : j["modrinth"]) modrinth->add(projectFromJSON(p));
      }
      if (j.contains("faults")) {
        for (auto& f : j["faults"]) up.fault(f.value("prefix", "/"), faultFromJSON(f));
      }
#ifdef QV_FAKE_UPSTREAM_LOADERS
    } else if (a == "--loaders") {
      std::string game = next();
      qv::fake::serveFabricLike(up, "fabric", game, {"0.16.10"});
      qv::fake::serveFabricLike(up, "quilt", game, {"0.16.10"});
      qv::fake::ForgeInstaller forge;
      forge.game = game;
      forge.version = game + "-47.2.0";
      qv::fake::serveForgeInstaller(up, forge);
      qv::fake::serveForgeCatalogue(up, game, {forge.version}, "47.2.0");
      qv::fake::ForgeInstaller neo = forge;
      neo.loader = "neoforge";
      neo.version = game + "-47.1.106";
      qv::fake::serveForgeInstaller(up, neo);
      qv::fake::serveNeoForgeCatalogue(up, "forge", {neo.version});
#endif
    } else {
      return usage();
    }
  }
  if (haveAll) up.fault("/", all);

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  if (auto st = up.start(port); !st) {
    std::fprintf(stderr, "fake_upstream: %s\n", st.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", up.url().c_str());
  std::fflush(stdout);
  if (!portFile.empty()) {
    std::ofstream(portFile) << up.port() << "\n";
  }
  int sig = 0;
  sigwait(&set, &sig);
  up.stop();
  return 0;
}
