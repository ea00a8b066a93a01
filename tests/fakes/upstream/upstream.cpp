/*
 * Runs a small HTTP/1.1 server on loopback with one acceptor thread and one detached thread per
 * connection. Each connection thread loops in serve, which cuts requests out of the byte stream
 * and passes them to answer; answer counts the request, picks a fault and a route, then writes
 * head and body. A false return from answer ends the connection, which is how most faults and
 * shutdown take effect. Routes, faults and counters sit in a shared Impl that the threads keep
 * alive, and waits go through sleepUntil so that stop can cut them short.
 */
#include "upstream.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "support/test_sockets.hpp"

namespace qv::fake {

using Clock = std::chrono::steady_clock;

// Returns the first match, and an empty string both for a missing header and for an empty one. The
// caller passes lower case because serve lowers the names while parsing.
std::string Request::header(std::string_view lowerName) const {
  for (const auto& [k, v] : headers) {
    if (k == lowerName) return v;
  }
  return "";
}

std::string generatedContent(int64_t size, uint64_t seed) {
  std::string out(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  // The multiplier is odd, so different seeds always give different starting states.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  for (size_t i = 0; i < out.size(); ++i) {
    // xorshift64*: cheap, deterministic, and not compressible.
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    // Each step yields one byte, the top one of the product. The size does not enter the state, so
    // a shorter result is a prefix of a longer one with the same seed.
    out[i] = static_cast<char>((x * 0x2545F4914F6CDD1Dull) >> 56);
  }
  return out;
}

namespace {

const char* reasonText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    // A handler or fault may use any status, and the status line still needs some text after the
    // number.
    default:
      return "Status";
  }
}

// The body of an answer: bytes in memory or a region of an open file.
struct Body {
  std::shared_ptr<const std::string> mem;
  int fd = -1;
  int64_t offset = 0;
  int64_t length = 0;
  ~Body() {
    if (fd >= 0) testing::sock::closeFile(fd);
  }
  Body() = default;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
};

struct Route {
  std::string prefix;
  std::string dir;
};

struct RedirectRoute {
  std::string location;
  int status = 302;
};

}  // namespace

// mu guards the routes, faults, hits and total; paceMu guards the bandwidth fields; connMu guards
// conns and liveThreads; sleepMu pairs with stopCv. Handlers and socket writes run with none of
// them held.
struct Upstream::Impl {
  mutable std::mutex mu;
  mutable std::condition_variable hitCv;  // a request was counted
  std::map<std::string, Handler> handlers;
  std::map<std::string, Handler> prefixHandlers;
  std::map<std::string, std::shared_ptr<const std::string>> contents;
  std::map<std::string, RedirectRoute> redirects;
  std::vector<Route> dirs;
  std::vector<std::pair<std::string, Fault>> faults;
  std::map<std::string, int64_t, std::less<>> hits;
  int64_t total = 0;
  std::atomic<int64_t> accepted{0};
  std::atomic<int64_t> inFlight{0};
  std::atomic<int64_t> maxInFlight{0};

  // Shared pacing for the bandwidth cap: the time at which the next byte may go.
  std::mutex paceMu;
  int64_t bandwidth = 0;
  Clock::time_point paceNext;

  int listenFd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex connMu;
  std::condition_variable connCv;
  std::set<int> conns;
  int liveThreads = 0;
  std::condition_variable stopCv;  // wakes sleepers when stopping
  std::mutex sleepMu;

  // Sleeps until the time or until the server stops; false when stopping.
  bool sleepUntil(Clock::time_point t) {
    std::unique_lock lock(sleepMu);
    // A time already past returns at once. The predicate also covers a stop that came before the
    // wait began.
    stopCv.wait_until(lock, t, [&] { return stopping.load(); });
    return !stopping.load();
  }

  void pace(int64_t bytes) {
    Clock::time_point at;
    {
      std::lock_guard lock(paceMu);
      if (bandwidth <= 0) return;
      auto now = Clock::now();
      // Idle time earns no credit: a slot left in the past moves up to now, so a quiet spell is
      // not followed by a burst.
      if (paceNext < now) paceNext = now;
      at = paceNext;
      // Reserves the time these bytes take, and the caller sleeps after the lock is released. At
      // 1000000 bytes per second a 16384 byte slice books 16.384 ms, so a second answer arriving
      // at the same moment starts that much later.
      paceNext += std::chrono::nanoseconds(bytes * 1000000000 / bandwidth);
    }
    sleepUntil(at);
  }

  std::optional<Fault> takeFault(const std::string& path) {
    std::lock_guard lock(mu);
    std::pair<std::string, Fault>* best = nullptr;
    for (auto& f : faults) {
      if (path.starts_with(f.first) && (!best || f.first.size() > best->first.size())) best = &f;
    }
    // A used-up fault still wins by its longer prefix, so the request gets no fault at all rather
    // than falling back to a shorter prefix. A negative count is never decremented and so never
    // runs out.
    if (!best || best->second.times == 0) return std::nullopt;
    if (best->second.times > 0) --best->second.times;
    return best->second;
  }

  void serve(int fd);
  bool answer(int fd, const Request& req, bool& keepAlive);
};

namespace {

// One send may take only part of the data, so the loop advances by what was accepted and retries
// interrupted calls. False means the connection is no longer usable.
bool sendAll(int fd, const char* data, size_t len) {
  while (len) {
    auto n = ::send(fd, data, static_cast<int>(len), testing::sock::kNoSignal);
    if (n < 0) {
      if (testing::sock::interrupted(testing::sock::lastError())) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool readBodyPiece(const Body& b, int64_t at, size_t len, std::string& buf) {
  buf.resize(len);
  if (b.mem) {
    // The caller keeps at + len within the body length, so this copy has no bounds check of its
    // own.
    std::memcpy(buf.data(), b.mem->data() + b.offset + at, len);
    return true;
  }
  size_t got = 0;
  while (got < len) {
    ssize_t n = testing::sock::readFileAt(b.fd, buf.data() + got, len - got, b.offset + at + got);
    // End of file counts as failure too: the file has become shorter than the length already
    // announced, and the connection has to end.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Parses "bytes=a-b" or "bytes=a-" against a length; nullopt when unusable.
std::optional<std::pair<int64_t, int64_t>> parseRange(const std::string& h, int64_t length) {
  // Three outcomes: nullopt makes the caller ignore the header and send the whole body, {-1, -1}
  // means no byte can be served and leads to a 416, and any other pair is an inclusive range.
  // Lists of ranges and suffix forms such as "bytes=-5" give nullopt.
  if (!h.starts_with("bytes=")) return std::nullopt;
  std::string_view spec = std::string_view(h).substr(6);
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  int64_t first = 0, last = length - 1;
  if (std::from_chars(spec.data(), spec.data() + dash, first).ec != std::errc())
    return std::nullopt;
  if (dash + 1 < spec.size()) {
    if (std::from_chars(spec.data() + dash + 1, spec.data() + spec.size(), last).ec != std::errc())
      return std::nullopt;
  }
  // With length 100, "bytes=90-200" becomes 90 to 99, while "bytes=100-" leaves first 100 above
  // last 99 and is unsatisfiable. An empty body has last -1, so every start fails.
  last = std::min(last, length - 1);
  if (first > last) return std::pair<int64_t, int64_t>{-1, -1};
  return std::pair<int64_t, int64_t>{first, last};
}

}  // namespace

bool Upstream::Impl::answer(int fd, const Request& req, bool& keepAlive) {
  int64_t now = inFlight.fetch_add(1) + 1;
  // Raises the maximum without a lock. A failed exchange reloads m, and the loop ends once this
  // thread has stored its value or another has stored one at least as high.
  for (int64_t m = maxInFlight.load(); now > m && !maxInFlight.compare_exchange_weak(m, now);) {
  }
  // Lowers the count on every return path, including those that drop the connection.
  struct Leave {
    std::atomic<int64_t>& n;
    ~Leave() { n.fetch_sub(1); }
  } leave{inFlight};
  {
    std::lock_guard lock(mu);
    // Counting comes before any fault or latency, so awaitHits reports that a request has arrived,
    // not that it was answered.
    ++hits[req.path];
    ++total;
    hitCv.notify_all();
  }
  std::optional<Fault> fault = takeFault(req.path);
  if (fault && fault->latency.count() > 0) {
    if (!sleepUntil(Clock::now() + fault->latency)) return false;
  }
  if (fault && fault->closeConnection) return false;

  int status = 200;
  Headers headers;
  Body body;
  bool rangeable = false;

  Handler handler;
  std::shared_ptr<const std::string> content;
  std::optional<RedirectRoute> redirect;
  std::string filePath;
  {
    // Everything needed is copied out under the lock and used after it. A handler can therefore
    // call back into this server, for example put, without deadlocking on mu.
    std::lock_guard lock(mu);
    if (auto it = handlers.find(req.path); it != handlers.end()) handler = it->second;
    if (auto it = contents.find(req.path); it != contents.end()) content = it->second;
    if (auto it = redirects.find(req.path); it != redirects.end()) redirect = it->second;
    if (!handler && !content && !redirect) {
      size_t bestLen = 0;
      for (const auto& [prefix, h] : prefixHandlers) {
        if (req.path.starts_with(prefix) && (!handler || prefix.size() > bestLen)) {
          handler = h;
          bestLen = prefix.size();
        }
      }
    }
    const Route* best = nullptr;
    for (const auto& r : dirs) {
      // The comparison is strict, so of two folders with the same prefix the one added first wins.
      if (req.path.starts_with(r.prefix) && (!best || r.prefix.size() > best->prefix.size()))
        best = &r;
    }
    if (best) {
      std::string rel = req.path.substr(best->prefix.size());
      // Any ".." in the rest of the path, even inside a name like "a..b", leaves filePath empty
      // and ends in the 404 branch.
      if (rel.find("..") == std::string::npos) filePath = best->dir + "/" + rel;
    }
  }

  if (fault && fault->endless) {
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    if (!sendAll(fd, head.data(), head.size())) return false;
    const std::string piece = generatedContent(64 * 1024);
    // Without a length only the close marks the end of the body, so this runs until a send fails
    // or the server stops. It comes before the status fault and ignores the route, throttle and
    // bandwidth.
    while (!stopping && sendAll(fd, piece.data(), piece.size())) {
    }
    return false;
  }
  // A status fault takes the place of the route, so the handler is not called. rangeable stays
  // false, and a Range header has no effect.
  if (fault && fault->status) {
    status = fault->status;
    body.mem = std::make_shared<const std::string>("fake status " + std::to_string(status));
    body.length = static_cast<int64_t>(body.mem->size());
  } else if (handler) {
    Reply r = handler(req);
    status = r.status;
    headers = std::move(r.headers);
    body.mem = std::make_shared<const std::string>(std::move(r.body));
    body.length = static_cast<int64_t>(body.mem->size());
  } else if (content) {
    body.mem = content;
    body.length = static_cast<int64_t>(content->size());
    rangeable = true;
  } else if (redirect) {
    status = redirect->status;
    headers.emplace_back("Location", redirect->location);
    body.mem = std::make_shared<const std::string>();
  } else {
    struct stat st {};
    int file = filePath.empty() ? -1 : testing::sock::openFile(filePath);
    // Only regular files are served, so a directory ends as a 404. On success body takes over the
    // descriptor; otherwise it is closed below.
    if (file >= 0 && ::fstat(file, &st) == 0 && S_ISREG(st.st_mode)) {
      body.fd = file;
      body.length = st.st_size;
      rangeable = true;
    } else {
      if (file >= 0) testing::sock::closeFile(file);
      status = 404;
      body.mem = std::make_shared<const std::string>("404 page not found");
      body.length = static_cast<int64_t>(body.mem->size());
    }
  }

  std::string rangeHeader = req.header("range");
  if (rangeable && !rangeHeader.empty() && !(fault && fault->ignoreRange)) {
    auto range = parseRange(rangeHeader, body.length);
    if (range && range->first < 0) {
      headers.emplace_back("Content-Range", "bytes */" + std::to_string(body.length));
      status = 416;
      body.mem = std::make_shared<const std::string>();
      // The file is closed here and fd reset, or the destructor of body would close the same
      // number a second time.
      if (body.fd >= 0) testing::sock::closeFile(body.fd);
      body.fd = -1;
      body.offset = 0;
      body.length = 0;
    } else if (range) {
      status = 206;
      headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                std::to_string(range->second) + "/" +
                                                std::to_string(body.length));
      // "bytes=10-19" gives offset 10 and length 10, as both ends are inclusive. The total in
      // Content-Range has to be written before length is overwritten.
      body.offset = range->first;
      body.length = range->second - range->first + 1;
    }
  }
  if (rangeable) headers.emplace_back("Accept-Ranges", "bytes");

  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonText(status) + "\r\n";
  bool hasType = false;
  for (const auto& [k, v] : headers) {
    head += k + ": " + v + "\r\n";
    if (k.size() == 12 && strncasecmp(k.c_str(), "content-type", 12) == 0) hasType = true;
  }
  if (!hasType) head += "Content-Type: application/octet-stream\r\n";
  head += "Content-Length: " + std::to_string(body.length) + "\r\n";
  if (!keepAlive) head += "Connection: close\r\n";
  head += "\r\n";
  if (!sendAll(fd, head.data(), head.size())) return false;
  // A HEAD answer carries the length a GET would have and ends here, so the body faults do not
  // touch it and the connection can be reused.
  if (req.method == "HEAD") return true;

  int64_t limit = body.length;
  bool stall = false, truncate = false;
  if (fault && fault->stallAfter >= 0 && fault->stallAfter < limit) {
    limit = fault->stallAfter;
    stall = true;
  }
  // The lower of the two limits wins. With stallAfter 100 and truncateAt 50 the answer is cut at
  // 50; with the values swapped it stalls at 50. A limit at or beyond the body length does
  // nothing.
  if (fault && fault->truncateAt >= 0 && fault->truncateAt < limit) {
    limit = fault->truncateAt;
    truncate = true;
    stall = false;
  }
  int64_t throttle = fault ? fault->throttle : 0;
  int64_t bw;
  {
    std::lock_guard lock(paceMu);
    bw = bandwidth;
  }
  // Throttled answers go out in slices of a twentieth of a second.
  size_t chunk = 64 * 1024;
  // A throttle of 100000 gives slices of 5000 bytes. Rates below 20 would divide to 0 and never
  // advance, hence the minimum of 1.
  if (throttle > 0) chunk = static_cast<size_t>(std::clamp<int64_t>(throttle / 20, 1, 64 * 1024));
  // Smaller slices let answers that share the cap take turns more often.
  if (bw > 0) chunk = std::min<size_t>(chunk, 16 * 1024);

  std::string buf;
  auto started = Clock::now();
  int64_t sent = 0;
  while (sent < limit) {
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk), limit - sent));
    if (throttle > 0) {
      // Due times count from the start of the body, not from the last slice, so time spent in a
      // slow send is made up later. At 100000 bytes per second the slice after 5000 sent bytes is
      // due at 50 ms.
      auto due = started + std::chrono::nanoseconds(sent * 1000000000 / throttle);
      if (!sleepUntil(due)) return false;
    }
    pace(static_cast<int64_t>(n));
    // pace does not report whether its sleep was cut short, so stopping is checked again here.
    if (stopping) return false;
    if (!readBodyPiece(body, sent, n, buf)) return false;
    if (fault && fault->wrongContent) {
      // Inverting all bits changes every possible byte value. buf is a copy, so the stored content
      // stays intact.
      for (char& c : buf) c = static_cast<char>(~c);
    }
    if (!sendAll(fd, buf.data(), n)) return false;
    sent += static_cast<int64_t>(n);
  }
  if (truncate) return false;
  if (stall) {
    // Hold the connection open, silent, until the client gives up.
    for (;;) {
      pollfd p{};
      p.fd = fd;  // a SOCKET on Windows
      p.events = POLLIN;
      // The 100 ms timeout lets the loop notice stopping. Bytes the client still sends are read
      // and dropped; only a close or an error ends the stall.
      int r = testing::sock::poll(&p, 1, 100);
      if (stopping) return false;
      if (r > 0) {
        char c;
        if (testing::sock::recvNow(fd, &c, 1) <= 0) return false;
      }
    }
  }
  return true;
}

void Upstream::Impl::serve(int fd) {
  // Lives across requests, because one recv may bring the end of one request and the start of the
  // next.
  std::string in;
  char buf[16384];
  for (;;) {
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
      // Limits an unfinished head to 1 MiB; the shift binds tighter than the comparison.
      if (in.size() > 1 << 20) return;
    }
    Request req;
    std::string_view headText(in.data(), end);
    auto lineEnd = headText.find("\r\n");
    std::string_view line = headText.substr(0, lineEnd);
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    // Needs two separate spaces. "GET /a?x=1 HTTP/1.1" yields method GET, path /a and query x=1.
    if (sp1 == std::string_view::npos || sp2 <= sp1) return;
    req.method = std::string(line.substr(0, sp1));
    std::string target(line.substr(sp1 + 1, sp2 - sp1 - 1));
    bool http10 = line.substr(sp2 + 1) == "HTTP/1.0";
    if (auto q = target.find('?'); q != std::string::npos) {
      req.query = target.substr(q + 1);
      target.resize(q);
    }
    req.path = target;
    size_t pos = lineEnd == std::string_view::npos ? headText.size() : lineEnd + 2;
    while (pos < headText.size()) {
      auto e = headText.find("\r\n", pos);
      if (e == std::string_view::npos) e = headText.size();
      std::string_view h = headText.substr(pos, e - pos);
      pos = e + 2;
      auto colon = h.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name(h.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      req.headers.emplace_back(std::move(name), std::string(value));
    }
    // headText and line point into this buffer, so all that is kept from them was copied into req
    // before this erase.
    in.erase(0, end + 4);
    size_t bodyLen = 0;
    if (auto cl = req.header("content-length"); !cl.empty()) bodyLen = std::stoull(cl);
    while (in.size() < bodyLen) {
      auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
    }
    req.body = in.substr(0, bodyLen);
    in.erase(0, bodyLen);

    std::string conn = req.header("connection");
    bool keepAlive = !http10 && strcasecmp(conn.c_str(), "close") != 0;
    // Returning hands the socket back to the connection thread, which closes it.
    if (!answer(fd, req, keepAlive) || !keepAlive) return;
  }
}

Upstream::Upstream() : impl_(std::make_shared<Impl>()) {}

Upstream::~Upstream() { stop(); }

Status Upstream::start(int port) {
  int fd = testing::sock::socket(AF_INET, SOCK_STREAM);
  if (fd < 0) return fail("socket: " + testing::sock::errorText(testing::sock::lastError()));
  testing::sock::setOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 512) != 0) {
    int err = testing::sock::lastError();
    testing::sock::close(fd);
    return fail("bind 127.0.0.1:" + std::to_string(port) + ": " + testing::sock::errorText(err));
  }
  // Reads back the port actually bound, which matters when port 0 asked for a free one.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->listenFd = fd;
  impl_->port = ntohs(addr.sin_port);
  impl_->stopping = false;
  auto impl = impl_;
  impl_->acceptor = std::thread([impl] {
    for (;;) {
      int c = testing::sock::accept(impl->listenFd);
      if (c < 0) {
        if (impl->stopping) return;
        int err = testing::sock::lastError();
        // These errors concern a single connection or a passing shortage of descriptors, so
        // accepting goes on. Others end the acceptor.
        if (testing::sock::interrupted(err) || err == ECONNABORTED || err == EMFILE) continue;
        return;
      }
      testing::sock::setOption(c, IPPROTO_TCP, TCP_NODELAY, 1);
      {
        std::lock_guard lock(impl->connMu);
        // Checked under connMu, so a connection that slips in during shutdown is closed and not
        // registered.
        if (impl->stopping) {
          testing::sock::close(c);
          return;
        }
        impl->conns.insert(c);
        impl->accepted.fetch_add(1);
        ++impl->liveThreads;
      }
      std::thread([impl, c] {
        impl->serve(c);
        std::lock_guard lock(impl->connMu);
        // Erasing and closing under one lock keeps stop from waking a descriptor number that is
        // already closed or reused.
        impl->conns.erase(c);
        testing::sock::close(c);
        --impl->liveThreads;
        impl->connCv.notify_all();
      }).detach();
    }
  });
  return {};
}

void Upstream::stop() {
  auto& d = *impl_;
  // Makes a second stop, or one without a start, do nothing; the destructor relies on this.
  if (d.listenFd < 0) return;
  {
    // Setting the flag under sleepMu prevents a lost wakeup: a sleeper has either not yet checked
    // the flag or is already waiting when the notify comes.
    std::lock_guard lock(d.sleepMu);
    d.stopping = true;
  }
  d.stopCv.notify_all();
  testing::sock::wakeAccept(d.listenFd);
  // The acceptor must be gone before conns is walked, or a new connection could be added after the
  // wakeups.
  if (d.acceptor.joinable()) d.acceptor.join();
  testing::sock::closeListener(d.listenFd);
  d.listenFd = -1;
  std::unique_lock lock(d.connMu);
  for (int c : d.conns) testing::sock::wakeReader(c);
  // The wait releases connMu, which the connection threads need to sign off. A handler that does
  // not return holds this up.
  d.connCv.wait(lock, [&] { return d.liveThreads == 0; });
}

int Upstream::port() const { return impl_->port; }

std::string Upstream::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void Upstream::handle(std::string path, Handler h) {
  std::lock_guard lock(impl_->mu);
  impl_->handlers[std::move(path)] = std::move(h);
}

void Upstream::handlePrefix(std::string pathPrefix, Handler h) {
  std::lock_guard lock(impl_->mu);
  impl_->prefixHandlers[std::move(pathPrefix)] = std::move(h);
}

void Upstream::put(std::string path, std::string body) {
  std::lock_guard lock(impl_->mu);
  // Replaces the pointer, not the string, so an answer in progress keeps sending the old content.
  impl_->contents[std::move(path)] = std::make_shared<const std::string>(std::move(body));
}

void Upstream::putGenerated(std::string path, int64_t size, uint64_t seed) {
  put(std::move(path), generatedContent(size, seed));
}

void Upstream::redirect(std::string path, std::string location, int status) {
  std::lock_guard lock(impl_->mu);
  impl_->redirects[std::move(path)] = RedirectRoute{std::move(location), status};
}

void Upstream::serveDir(std::string urlPrefix, std::string dir) {
  std::lock_guard lock(impl_->mu);
  impl_->dirs.push_back(Route{std::move(urlPrefix), std::move(dir)});
}

void Upstream::fault(std::string pathPrefix, Fault f) {
  std::lock_guard lock(impl_->mu);
  for (auto& existing : impl_->faults) {
    if (existing.first == pathPrefix) {
      // Replacing the entry also restarts its count of remaining requests.
      existing.second = f;
      return;
    }
  }
  impl_->faults.emplace_back(std::move(pathPrefix), f);
}

void Upstream::clearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}

void Upstream::setBandwidth(int64_t bytesPerSecond) {
  std::lock_guard lock(impl_->paceMu);
  impl_->bandwidth = bytesPerSecond;
}

int64_t Upstream::hits(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->hits.find(path);
  return it == impl_->hits.end() ? 0 : it->second;
}

bool Upstream::awaitHits(std::string_view path, int64_t count,
                         std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  // Returns at once if the count was already reached. Hits from before the call count too, unless
  // resetHits cleared them.
  return impl_->hitCv.wait_for(lock, limit, [&] {
    auto it = impl_->hits.find(path);
    return it != impl_->hits.end() && it->second >= count;
  });
}

int64_t Upstream::totalHits() const {
  std::lock_guard lock(impl_->mu);
  return impl_->total;
}

int64_t Upstream::connections() const { return impl_->accepted.load(); }

int64_t Upstream::maxInFlight() const { return impl_->maxInFlight.load(); }

// inFlight is left alone, because answers still running will subtract themselves from it.
void Upstream::resetHits() {
  std::lock_guard lock(impl_->mu);
  impl_->hits.clear();
  impl_->total = 0;
  impl_->accepted = 0;
  impl_->maxInFlight = 0;
}

}  // namespace qv::fake
