// The service under a crowd of hostile local connections: a child process
// holds 1,000 connections to the service (half idle, half trickling a header
// section a byte at a time, none with the token) while the page's RPCs go on.
// Prints the RPC round trip p50/p99 without and with the crowd, the service's
// resident memory before and with the crowd, and its thread count.
//
// Linux only: it forks and reads /proc.

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_text.hpp"
#include "service/app.hpp"

using namespace std::chrono;
using qv::json;

namespace {

constexpr int kCrowd = 1000;

struct Percentiles {
  double p50ms, p99ms;
};

void raiseFileLimit() {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

// Resident memory (MiB) and thread count of this process.
std::pair<double, int> selfStatus() {
  std::ifstream in("/proc/self/status");
  std::string line;
  double rss = 0;
  int threads = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) rss = std::stod(line.substr(6)) / 1024.0;
    if (line.starts_with("Threads:")) threads = std::stoi(line.substr(8));
  }
  return {rss, threads};
}

// Round trips like the page's: a few kept-alive connections, each request a
// small POST with the token.
Percentiles pageRpcs(int port, const std::string& token, int n) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  cli.set_read_timeout(10, 0);
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    // Every tenth call on a fresh connection, as a page that opens new ones.
    if (i % 10 == 0) cli.stop();
    auto t0 = steady_clock::now();
    auto res = cli.Post("/api/ping", {{"X-Token", token}}, "{}", "application/json");
    auto t1 = steady_clock::now();
    if (!res || res->status != 200) {
      std::fprintf(
          stderr, "rpc failed (%s)\n",
          res ? std::to_string(res->status).c_str() : httplib::to_string(res.error()).c_str());
      std::_Exit(1);
    }
    ms.push_back(duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100]};
}

int dialLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The child: opens the crowd, says how many connected on `report`, then
// trickles one header byte per second into every other connection until
// `stop` closes.
[[noreturn]] void crowd(int port, int report, int stop) {
  raiseFileLimit();
  std::vector<int> fds;
  for (int i = 0; i < kCrowd; ++i) {
    int fd = dialLoopback(port);
    if (fd < 0) break;
    if (i % 2 == 1) {
      std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    }
    fds.push_back(fd);
  }
  int opened = static_cast<int>(fds.size());
  if (::write(report, &opened, sizeof opened) != sizeof opened) std::_Exit(1);
  fcntl(stop, F_SETFL, O_NONBLOCK);
  for (;;) {
    char c;
    if (::read(stop, &c, 1) == 0) break;
    for (size_t i = 1; i < fds.size(); i += 2) ::send(fds[i], "a", 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(seconds(1));
  }
  std::_Exit(0);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  raiseFileLimit();
  int toParent[2], toChild[2];
  if (pipe(toParent) != 0 || pipe(toChild) != 0) return 1;
  // Fork before the service starts its threads; the child waits for the port.
  pid_t child = fork();
  if (child == 0) {
    ::close(toParent[0]);
    ::close(toChild[1]);
    int port = 0;
    if (::read(toChild[0], &port, sizeof port) != sizeof port) std::_Exit(1);
    crowd(port, toParent[1], toChild[0]);
  }
  ::close(toParent[1]);
  ::close(toChild[0]);

  std::string dir = (std::filesystem::temp_directory_path() / "qv-bench-load").string();
  std::filesystem::remove_all(dir);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  auto app = qv::App::New(dir + "/data", dir, qv::App::Startup::Skip);
  app->addRoutes({{"ping", [](const qv::Context&, std::string_view) -> qv::Result<json> {
                     return json("pong");
                   }}});
  auto url = app->Serve("127.0.0.1:0");
  if (!url) return 1;
  int port = std::stoi(url->substr(url->rfind(':') + 1));
  std::string token = url->substr(url->find('#') + 1);

  Percentiles calm = pageRpcs(port, token, 2000);
  auto [idleRss, idleThreads] = selfStatus();

  if (::write(toChild[1], &port, sizeof port) != sizeof port) return 1;
  int opened = 0;
  if (::read(toParent[0], &opened, sizeof opened) != sizeof opened) return 1;
  std::this_thread::sleep_for(seconds(2));  // let the trickle begin
  Percentiles crowded = pageRpcs(port, token, 2000);
  auto [crowdRss, crowdThreads] = selfStatus();

  std::printf("crowd of %d connections (half idle, half trickling headers)\n", opened);
  std::printf("page rpc without crowd: p50 %.2f ms, p99 %.2f ms\n", calm.p50ms, calm.p99ms);
  std::printf("page rpc with crowd:    p50 %.2f ms, p99 %.2f ms\n", crowded.p50ms, crowded.p99ms);
  std::printf("service memory: idle %.1f MiB, with crowd %.1f MiB (+%.1f MiB)\n", idleRss, crowdRss,
              crowdRss - idleRss);
  std::printf("threads: idle %d, with crowd %d\n", idleThreads, crowdThreads);

  ::close(toChild[1]);
  int status = 0;
  waitpid(child, &status, 0);
  std::_Exit(0);
}
