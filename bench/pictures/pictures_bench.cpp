// Picture and start-up figures:
//  1. /api/img answering a cached 200 KiB picture, beside the static page of
//     the same service (p50 and p99 over keep-alive requests);
//  2. the launcher binary from process start to its printed address, with
//     100 instances and one selected, beside starting /bin/echo.

#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/image_proxy.hpp"
#include "service/app.hpp"

extern char** environ;
using namespace std::chrono;

namespace {

struct Figures {
  double p50us, p99us;
};

Figures percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// One keep-alive GET; microseconds.
double timeGet(httplib::Client& cli, const std::string& path, size_t* bytes) {
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  auto t0 = steady_clock::now();
  auto res = cli.Get(path);
  auto t1 = steady_clock::now();
  if (!res || res->status != 200) {
    std::fprintf(stderr, "request %s failed\n", path.c_str());
    std::exit(1);
  }
  if (bytes) *bytes = res->body.size();
  return duration<double, std::micro>(t1 - t0).count();
}

void writeFile(const std::string& path, const std::string& body) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << body;
}

// Milliseconds from spawning the program to the first line on its stdout.
double msToFirstLine(const std::vector<std::string>& argv, bool kill) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  auto t0 = steady_clock::now();
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) std::exit(1);
  close(fds[1]);
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') {
  }
  double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
  if (kill) ::kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  posix_spawn_file_actions_destroy(&fa);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::string dir = (std::filesystem::temp_directory_path() / "qv-bench-pictures").string();
  std::filesystem::remove_all(dir);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  // The source probe at start goes to a closed loopback port, never outside.
  writeFile(dir + "/endpoints.json",
            "{\"https://piston-meta.mojang.com/\":\"http://127.0.0.1:9/\","
            "\"https://bmclapi2.bangbang93.com/\":\"http://127.0.0.1:9/\"}");
  setenv("QUILLAVEN_ENDPOINTS", (dir + "/endpoints.json").c_str(), 1);

  // --- 1. Image proxy cache hit beside the static page.
  {
    auto app = qv::App::New(dir + "/data", dir, qv::App::Startup::Skip);
    auto url = app->Serve("127.0.0.1:0");
    int port = std::stoi(url->substr(url->rfind(':') + 1));
    std::string picture = "\x89PNG\r\n\x1A\n";
    std::mt19937 rng(1);
    while (picture.size() < 200 * 1024) picture += static_cast<char>(rng());
    const std::string u = "https://cdn.modrinth.com/data/bench/images/gallery.png";
    writeFile(qv::imageCachePath(dir + "/data", u), picture);
    // A bare server of the same HTTP library answering the same bytes from
    // memory: what any static answer of that size costs here.
    httplib::Server bare;
    bare.Get("/pic", [&](const httplib::Request&, httplib::Response& res) { res.set_content(picture, "image/png"); });
    int barePort = bare.bind_to_any_port("127.0.0.1");
    std::thread t([&] { bare.listen_after_bind(); });

    // The three are asked in turn, so a busy moment of the machine falls on all alike.
    const int n = 3000;
    httplib::Client imgCli("127.0.0.1", port), pageCli("127.0.0.1", port), bareCli("127.0.0.1", barePort);
    const std::string imgPath = "/api/img?u=" + httplib::detail::encode_query_param(u) + "&t=" + app->token();
    std::vector<double> img, page, peer;
    size_t imgBytes = 0, pageBytes = 0;
    for (int i = 0; i < n + 100; ++i) {
      double a = timeGet(imgCli, imgPath, &imgBytes), b = timeGet(pageCli, "/", &pageBytes),
             c = timeGet(bareCli, "/pic", nullptr);
      if (i < 100) continue;
      img.push_back(a);
      page.push_back(b);
      peer.push_back(c);
    }
    auto fi = percentiles(img), fp = percentiles(page), fb = percentiles(peer);
    std::printf("/api/img cache hit (%zu bytes): p50 %.0f us, p99 %.0f us\n", imgBytes, fi.p50us, fi.p99us);
    std::printf("static page \"/\" (%zu bytes):    p50 %.0f us, p99 %.0f us; ratio img/page p50 %.2f (goal: 1.5)\n",
                pageBytes, fp.p50us, fp.p99us, fi.p50us / fp.p50us);
    std::printf("bare server, same %zu bytes from memory: p50 %.0f us, p99 %.0f us; ratio img/bare p50 %.2f\n",
                imgBytes, fb.p50us, fb.p99us, fi.p50us / fb.p50us);
    bare.stop();
    t.join();
  }

  // --- 2. Start-up to the printed address.
  {
    std::string data = dir + "/startup";
    std::string game = dir + "/game";
    for (int i = 0; i < 100; ++i) {
      std::string id = "inst" + std::to_string(i);
      writeFile(game + "/versions/" + id + "/" + id + ".json",
                "{\"id\":\"" + id + "\",\"mainClass\":\"net.minecraft.client.main.Main\",\"type\":\"release\"}");
    }
    writeFile(data + "/config.json", "{\"gameDir\":\"" + game + "\",\"selected\":\"inst42\",\"source\":\"official\"}");
    setenv("QUILLAVEN_DATA", data.c_str(), 1);
    std::vector<double> launcher, echo;
    for (int i = 0; i < 21; ++i) {
      launcher.push_back(msToFirstLine({QV_LAUNCHER, "--headless"}, true));
      echo.push_back(msToFirstLine({"/bin/echo", "x"}, false));
    }
    std::printf("start to printed address (100 instances, one selected): median %.1f ms (goal: under 50)\n",
                median(launcher));
    // The service's own share: creation with and without the start-up steps.
    std::vector<double> withSteps, without;
    for (int i = 0; i < 21; ++i) {
      for (auto mode : {qv::App::Startup::Run, qv::App::Startup::Skip}) {
        auto t0 = steady_clock::now();
        auto app = qv::App::New(data, dir, mode);
        double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
        (mode == qv::App::Startup::Run ? withSteps : without).push_back(ms);
      }
    }
    std::printf("App::New with start-up steps: median %.2f ms; without: %.2f ms\n", median(withSteps), median(without));
    std::printf("/bin/echo start to its line: median %.1f ms; ratio %.1f\n", median(echo),
                median(launcher) / median(echo));
  }
  std::filesystem::remove_all(dir);
}
