/*
 * Checks the HTTP layer over real loopback connections: the fixture serves an App on a free port,
 * reads port and token from the address it returns, and adds small methods that each make one
 * transport behaviour visible. Plain requests go through httplib, and raw sockets step in where a
 * request must be malformed, unfinished or abandoned. Tests of the event stream wait for its
 * greeting before they emit, so that the subscription already exists. One test works on an
 * EventHub directly, without a server, to look at log batching alone.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "core/json_text.hpp"
#include "core/params.hpp"
#include "service/app.hpp"
#include "service/event_hub.hpp"
#include "support/event_stream.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/test_sockets.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using qv::testing::ScopedEnv;
using qv::testing::TempDir;

using StreamReader = qv::testing::EventStream;

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = App::New(dir.file("data"), dir.path(), App::Startup::Skip);
    app->addRoutes({
        {"echo",
         [](const Context&, std::string_view body) -> Result<json> {
           // The body goes back as a JSON string and is not parsed, so the reply shows what the
           // transport handed over; an empty request body turns up as "{}".
           return json(std::string(body));
         }},
        {"nothing", [](const Context&, std::string_view) -> Result<json> { return json(nullptr); }},
        {"boom",
         [](const Context&, std::string_view) -> Result<json> { return fail("出错了：<原因>"); }},
        {"instance",
         [](const Context&, std::string_view body) -> Result<json> {
           // A parse error or a missing field returns from the handler here. The key is asked for
           // as "Instance" while the tests send "INSTANCE" and "instance", so names have to match
           // regardless of case.
           Params p = QV_TRY(Params::parse(body));
           return json(QV_TRY(p.text("Instance")));
         }},
        {"count",
         [this](const Context&, std::string_view body) -> Result<json> {
           // Lets a test prove that a refused body never reached the method, which the status
           // alone would not show.
           runs++;
           return json(body.size());
         }},
        // Waits until its context ends, and tells when it starts and ends.
        {"hold",
         [this](const Context& ctx, std::string_view) -> Result<json> {
           {
             // The lock is given up before the long wait below. The test thread needs the same
             // mutex to see started, so holding it would keep the test blocked until the wait
             // ended.
             std::lock_guard lock(hold.mu);
             hold.started = true;
           }
           hold.cv.notify_all();
           // True means the context ended, false that the 60 seconds ran out; the test tells the
           // two apart through cancelled.
           bool done = ctx.waitDone(60s);
           // Both flags change under one lock, so a waiter that wakes on ended also reads the
           // final value of cancelled.
           std::lock_guard lock(hold.mu);
           hold.ended = true;
           hold.cancelled = done;
           hold.cv.notify_all();
           return json(nullptr);
         }},
    });
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    auto url = app->Serve("127.0.0.1:0");
    ASSERT_TRUE(url.has_value());
    std::smatch m;
    // The match pins the form of the address: the token is 32 lowercase hex digits and sits in the
    // fragment, a part browsers do not send to the server. The matches point into *url, so port
    // and token are copied out.
    ASSERT_TRUE(
        std::regex_match(*url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/#([0-9a-f]{32}))")));
    port = std::stoi(m[1]);
    token = m[2];
  }
  // The app must go first. The handlers use runs and hold, which are declared after app and would
  // otherwise be destroyed before it, while a handler could still be running. In tests that reset
  // the app themselves this does nothing.
  void TearDown() override { app.reset(); }

  // Each call builds its own client and so opens a new connection. An empty tok sends no header at
  // all, which is a different case from a wrong one.
  httplib::Result post(const std::string& path, const std::string& body, const std::string& tok) {
    httplib::Client cli("127.0.0.1", port);
    httplib::Headers h;
    if (!tok.empty()) h.emplace("X-Token", tok);
    return cli.Post(path.c_str(), h, body, "application/json");
  }

  TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
  std::unique_ptr<App> app;
  int port = 0;
  std::string token;
  std::atomic<int> runs{0};
  // The three flags are shared between a server thread and the test thread, and are read and
  // written only while mu is held.
  struct {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false, ended = false, cancelled = false;
  } hold;
};

TEST_F(TransportTest, TokenGuardsEveryProtectedPath) {
  // A token made of digits alone has no upper case form; then upper equals token and the table
  // below expects 200 for it.
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // The same token with its first letter escaped: the header is compared as
  // sent, a query parameter as decoded.
  char escaped[4];
  // The doubled percent sign prints one, so 'a' becomes "%61": three characters and the
  // terminator, exactly the size of the buffer.
  std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(token[0]));
  std::string percent = escaped + token.substr(1);
  struct Case {
    std::string path, header;
    int status;
  } cases[] = {
      {"/api/echo", "", 403},
      {"/api/echo", "wrong", 403},
      {"/api/echo", upper, upper == token ? 200 : 403},
      {"/api/echo", token.substr(1), 403},
      {"/api/echo?t=" + token, "", 200},
      {"/api/echo", token, 200},
      {"/api/echo", percent, 403},
      {"/api/echo?t=" + percent, "", 200},
      {"/api/events", "", 403},
  };
  for (const auto& c : cases) {
    auto res = post(c.path, "{}", c.header);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path << " " << c.header;
    if (c.status == 403) {
      // A refusal is plain text with a newline, not the JSON envelope that method errors use.
      EXPECT_EQ(res->body, "forbidden\n");
    }
  }
  httplib::Client cli("127.0.0.1", port);
  // Even with the right token a GET does not reach a method: the HTTP verb is part of the guard.
  auto get = cli.Get("/api/echo", {{"X-Token", token}});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 403);

  // Nothing after a NUL is cut off before the comparison.
  qv::testing::RawConnection raw(port);
  // The NUL is added as a one-character string, because inside a literal it would end the text
  // there. A comparison that stops at the NUL would see just the valid token and let the request
  // in.
  raw.send("POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nX-Token: " + token + std::string(1, '\0') + "x\r\nContent-Length: 2\r\n\r\n{}");
  raw.readUntilClosed(2s);
  EXPECT_NE(raw.status(), 200) << raw.received();
}

TEST_F(TransportTest, EnvelopeStatusesAndBodies) {
  struct Case {
    std::string path, body;
    int status;
    std::string reply;
  } cases[] = {
      {"/api/echo", "", 200, "{\"result\":\"{}\"}\n"},
      {"/api/nothing", "{}", 200, "{\"result\":null}\n"},
      {"/api/boom", "{}", 400, "{\"error\":\"出错了：\\u003c原因\\u003e\"}\n"},
      {"/api/nosuch", "{}", 404, "{\"error\":\"未知方法 nosuch\"}\n"},
      {"/api/a/b", "{}", 404, "{\"error\":\"未知方法 a/b\"}\n"},
      {"/api/instance", R"({"INSTANCE":"x"})", 200, "{\"result\":\"x\"}\n"},
      // A body that is not a JSON object never reaches the method.
      {"/api/instance", R"({"instance":)", 400, "{\"error\":\"请求格式错误\"}\n"},
      {"/api/instance", R"(["instance"])", 400, "{\"error\":\"请求格式错误\"}\n"},
      {"/api/instance", R"("x")", 400, "{\"error\":\"请求格式错误\"}\n"},
      {"/api/instance", "instance=x", 400, "{\"error\":\"请求格式错误\"}\n"},
      {"/api/nosuch", "nonsense", 404, "{\"error\":\"未知方法 nosuch\"}\n"},
  };
  for (const auto& c : cases) {
    auto res = post(c.path, c.body, token);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->body, c.reply) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.path;
  }
}

TEST_F(TransportTest, ManyConnectionsOpenedAtOnceAreAllAnswered) {
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 40; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto res =
            post("/api/instance", R"({"instance":"x"})", token);  // a new connection each time
        // Worker threads only count correct answers and the main thread compares once after
        // joining: 40 threads times 5 calls makes 200. A lost or wrong answer shows as a lower
        // number.
        if (res && res->status == 200 && res->body == "{\"result\":\"x\"}\n") answered++;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(answered.load(), 200);
}

// A request without the token is answered from its headers alone: the body
// it announces is never waited for (nor read).
TEST_F(TransportTest, RefusedBeforeTheBodyIsRead) {
  for (std::string path : {"/api/echo", "/api/events", "/api/echo?t=wrong"}) {
    int fd = testing::sock::socket(AF_INET, SOCK_STREAM);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Announces 60,000,000 bytes and sends none, so a server that waits for the body would stay
    // silent and let the poll below time out.
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nContent-Length: 60000000\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), static_cast<int>(head.size()), 0),
              static_cast<int>(head.size()));
    pollfd p{};
    p.fd = fd;  // a SOCKET on Windows
    p.events = POLLIN;
    ASSERT_EQ(testing::sock::poll(&p, 1, 10000), 1) << path << ": no answer without the body";
    // The buffer is zeroed and one byte is held back from recv, so it always ends in a NUL and can
    // be read as a string.
    char buf[256] = {};
    auto n = ::recv(fd, buf, sizeof buf - 1, 0);
    testing::sock::close(fd);
    ASSERT_GT(n, 0) << path;
    EXPECT_TRUE(std::string(buf).starts_with("HTTP/1.1 403")) << buf;
  }
}

TEST_F(TransportTest, BodiesOverOneMebibyteAreRefusedUnread) {
  // The wrapper {"pad":"..."} takes 8 characters before the padding and 2 after it; with 1048576 -
  // 10 letters the body is exactly 1048576 bytes, the largest size accepted.
  std::string pad = std::string((1 << 20) - 10, 'a');
  auto fits = post("/api/count", R"({"pad":")" + pad + "\"}", token);  // exactly 1 MiB
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->body, "{\"result\":1048576}\n");

  // Answered from the head alone: the body is never waited for.
  qv::testing::RawConnection announced(port);
  announced.send("POST /api/count HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                 "\r\nX-Token: " + token + "\r\nContent-Length: 1048577\r\n\r\n{");
  announced.readUntilClosed();
  EXPECT_EQ(announced.status(), 413);
  EXPECT_TRUE(announced.received().ends_with("\r\n\r\n{\"error\":\"请求体过大\"}\n"))
      << announced.received();
  EXPECT_TRUE(announced.closedByPeer());
  // The one run is the body that fitted; the refused request must not have added another.
  EXPECT_EQ(runs.load(), 1);

  // Without a length up front the body is counted as it comes; past the cap
  // the connection is closed, and the method never runs.
  qv::testing::RawConnection raw(port);
  raw.send("POST /api/count HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nX-Token: " + token + "\r\nTransfer-Encoding: chunked\r\n\r\n");
  // Each chunk carries 0x10000 = 65536 bytes, so 16 of them fill the 1 MiB and the 17th goes past
  // it. The loop offers up to 64, or 4 MiB, and stops early once the server has closed and sending
  // fails.
  std::string chunk = "10000\r\n" + std::string(0x10000, 'b') + "\r\n";
  for (int i = 0; i < 64 && raw.send(chunk); ++i) {
  }
  raw.readUntilClosed();
  EXPECT_TRUE(raw.closedByPeer());
  EXPECT_EQ(raw.received().find("200 OK"), std::string::npos) << raw.received();
  EXPECT_EQ(runs.load(), 1);
}

// A method's context ends when its client hangs up, so a long wait inside it
// is not kept up for nobody.
TEST_F(TransportTest, AMethodsContextEndsWhenItsClientLeaves) {
  // These names are references into the fixture's hold, not copies, so the waits below see what
  // the handler writes.
  auto& [mu, cv, started, ended, cancelled] = hold;
  qv::testing::RawConnection raw(port);
  raw.send("POST /api/hold HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nX-Token: " + token + "\r\nContent-Length: 2\r\n\r\n{}");
  // It does not matter whether the handler has started by now: the predicate is checked before the
  // first wait, so an earlier notification is not missed.
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return started; }));
  raw.close();
  ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return ended; }));
  // Tells a wait cut short by the hang-up from one that ran its full 60 seconds.
  EXPECT_TRUE(cancelled);
}

TEST_F(TransportTest, PageCarriesTheThemeAndNoStore) {
  // The theme changes after the server has started, so the page must take it from the current
  // settings on a request and not from a copy made at startup.
  app->store().Update([](Config& c) { c.Theme = "black"; });
  httplib::Client cli("127.0.0.1", port);
  for (const char* path : {"/", "/index.html"}) {
    auto res = cli.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("<html lang=\"zh-CN\" data-theme=\"black\">"), std::string::npos)
        << path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    std::string policy = res->get_header_value("Content-Security-Policy");
    // Inline style is admitted by its hash, which is why the policy can do without an unsafe
    // source, as the next check demands.
    EXPECT_TRUE(policy.starts_with("default-src 'self'; style-src 'self' 'sha256-")) << policy;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  }
  auto missing = cli.Get("/nope.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->get_header_value("Cache-Control"), "no-store");
}

TEST_F(TransportTest, SubscribersSeeEveryEventInTheSameOrder) {
  StreamReader a(port, token), b(port, token);
  ASSERT_TRUE(a.waitFor(": hi\n\n"));
  ASSERT_TRUE(b.waitFor(": hi\n\n"));
  for (int i = 0; i < 50; ++i) app->emit("stage", "step " + std::to_string(i));
  // This goes out last, so once a reader has seen it the 50 stage events before it must be there
  // as well, which gives the 51 counted below.
  app->emitWait("installed", "1.20.1");
  ASSERT_TRUE(a.waitFor("installed"));
  ASSERT_TRUE(b.waitFor("installed"));
  auto ea = a.events(), eb = b.events();
  ASSERT_EQ(ea.size(), 51u);
  EXPECT_EQ(ea, eb);
  EXPECT_EQ(encodeJSON(ea[3]), R"({"data":"step 3","type":"stage"})");
  EXPECT_EQ(ea.back()["type"], "installed");
  app.reset();  // ends the streams
}

// A quiet stream waits without a thread of its own; when its reader hangs up
// the service notices and lets the subscription go.
TEST_F(TransportTest, AStreamWhoseReaderLeftIsDropped) {
  // Looks every 5 ms for up to 400 rounds, about two seconds, then compares once more. The server
  // notices a closed connection in its own time, so a single look would be too early.
  auto waitCount = [&](size_t want) {
    for (int i = 0; i < 400 && app->subscriberCount() != want; ++i)
      std::this_thread::sleep_for(5ms);
    return app->subscriberCount() == want;
  };
  StreamReader stays(port, token);
  ASSERT_TRUE(stays.waitFor(": hi\n\n"));
  {
    // The connection lives only in this block; leaving the block is what hangs up.
    qv::testing::RawConnection leaves(port);
    leaves.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nX-Token: " + token + "\r\n\r\n");
    ASSERT_TRUE(leaves.readUntil(": hi\n\n")) << leaves.received();
    // Both subscriptions must be counted first. Otherwise the later wait for one could succeed
    // before the second reader had ever been registered.
    ASSERT_TRUE(waitCount(2));
  }
  EXPECT_TRUE(waitCount(1)) << "the stream whose reader left is still subscribed";
  app->emit("stage", "still here");
  EXPECT_TRUE(stays.waitFor("still here"));
  app.reset();
}

TEST_F(TransportTest, QueuedLogLinesArriveInBatchesOf400) {
  StreamReader reader(port, token);
  ASSERT_TRUE(reader.waitFor(": hi\n\n"));
  for (int i = 0; i < 1000; ++i) app->logLine("line " + std::to_string(i));
  app->flushLogs();  // before the scheduled flush; that one then finds nothing
  // Waits for the third batch: 1000 lines split as 400, 400 and 200.
  ASSERT_TRUE(reader.waitFor("\"type\":\"logs\"", 3));
  std::this_thread::sleep_for(200ms);  // room for a wrong extra batch to show up
  auto events = reader.events();
  ASSERT_EQ(events.size(), 3u);
  std::vector<size_t> sizes;
  // The counter runs on across the batches, so a line lost, repeated or swapped at a batch border
  // fails too.
  int next = 0;
  for (auto& ev : events) {
    EXPECT_EQ(ev["type"], "logs");
    sizes.push_back(ev["data"].size());
    for (auto& line : ev["data"]) EXPECT_EQ(line, "line " + std::to_string(next++));
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{400, 400, 200}));

  // The scheduled flush alone delivers a line within moments.
  app->logLine("late line");
  ASSERT_TRUE(reader.waitFor("late line"));
  app.reset();
}

// Batches are bounded in bytes as well as lines, and lines the page has not
// taken yet are bounded too: whatever is dropped is counted in a note, and
// the rest arrives in order.
TEST(EventHubLogs, BatchesAndWaitingLinesAreBoundedInBytes) {
  EventHub hub;
  auto queue = hub.subscribe();
  // At 8192 bytes each, the 2000 lines come to 16,384,000 bytes, and nothing is taken from the
  // queue until all are in. A batch of 256 KiB has room for at most 32 of them.
  const int total = 2000;
  for (int i = 0; i < total; ++i) {
    std::string line = std::to_string(i) + " ";
    line.resize(8192, 'x');
    hub.logLine(std::move(line));
  }
  hub.flushLogs();
  // A line logged after the flood shows that the hub still accepts and delivers lines once it has
  // had to drop some.
  hub.logLine("end");
  hub.flushLogs();
  int seen = 0, dropped = 0, last = -1;
  bool ended = false;
  for (const auto& text : queue->takeAll(0ms)) {
    auto ev = nlohmann::json::parse(*text);
    ASSERT_EQ(ev["type"], "logs");
    size_t bytes = 0;
    for (auto& l : ev["data"]) {
      std::string line = l.get<std::string>();
      bytes += line.size();
      const std::string note = "[Quillaven] 游戏输出过快，已略去 ";
      if (line == "end") {
        ended = true;
      } else if (line.starts_with(note)) {
        // The count follows the fixed text directly; stoi reads its digits and stops at the first
        // other character. Several notes may arrive, so their counts are added up.
        dropped += std::stoi(line.substr(note.size()));
      } else {
        int n = std::stoi(line);
        EXPECT_GT(n, last);  // in order
        last = n;
        ++seen;
      }
    }
    EXPECT_LE(bytes, 256u << 10);
  }
  EXPECT_TRUE(ended);
  // Each line is either delivered or counted in a note, never lost silently and never counted
  // twice.
  EXPECT_EQ(seen + dropped, total);
  EXPECT_EQ(last, total - 1);  // the newest lines are the ones kept
  hub.close();
}

TEST_F(TransportTest, InvalidUtf8InALogLineKeepsTheStreamValid) {
  StreamReader reader(port, token);
  ASSERT_TRUE(reader.waitFor(": hi\n\n"));
  // 0xC3 opens a two-byte sequence, but 0x28 is "(" and cannot continue it. Only the bad byte
  // becomes U+FFFD, written EF BF BD below, and the bracket survives.
  app->logLine(std::string("bad \xC3\x28 bytes"));
  app->logLine("next");
  app->flushLogs();
  ASSERT_TRUE(reader.waitFor("next"));
  auto events = reader.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["data"][0], "bad \xEF\xBF\xBD( bytes");
  app.reset();
}

}  // namespace
}  // namespace qv
