// What the service refuses before any route runs: over-long request lines and
// header sections, bodies where none belong, foreign Host names, and ranges
// that would make an answer larger than its file. A refused request closes
// its connection, so nothing behind it is taken for another request.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/resource.h>

#include <regex>
#include <thread>

#include "core/json_text.hpp"
#include "service/app.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "web_assets.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using qv::testing::RawConnection;
using qv::testing::ScopedEnv;
using qv::testing::TempDir;

// Each test runs against its own service on a loopback port. SetUp leaves the port, the token and
// a ready Host line in the members, and the tests splice these into raw request bytes, because an
// HTTP client library would not send the malformed or oversized requests needed here.
class HttpLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = App::New(dir.file("data"), dir.path(), App::Startup::Skip);
    // echo gives the body back as a JSON string, so a POST with the right host and token has
    // something harmless to reach. It is added before Serve, which is the call that reports a
    // clash of names.
    app->addRoutes({{"echo", [](const Context&, std::string_view body) -> Result<json> {
                       return json(std::string(body));
                     }}});
    // Port 0 lets the system pick a free port. The real one is only known from the returned URL.
    auto url = app->Serve("127.0.0.1:0");
    ASSERT_TRUE(url.has_value());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/#(\w+))")));
    port = std::stoi(m[1]);
    token = m[2];
    // The line carries its own CRLF, so a request may put it in or leave it out as a whole.
    host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  }

  // Sends the bytes on a fresh connection and reads until it closes.
  std::unique_ptr<RawConnection> exchange(const std::string& bytes) {
    // HTTP/1.1 keeps connections open by default. Callers that expect an answer rather than a
    // refusal therefore send "Connection: close", or there would be no close to read up to.
    auto raw = std::make_unique<RawConnection>(port);
    raw->send(bytes);
    raw->readUntilClosed();
    return raw;
  }

  // The order of these members matters: config is initialised from dir, and destruction runs
  // backwards, so app goes before the environment and the folder it was given.
  TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
  std::unique_ptr<App> app;
  int port = 0;
  std::string token, host;
};

TEST_F(HttpLimitsTest, HeadsBeyondTheirBoundsAreRefusedAndClosed) {
  // Each padding line is 7 + 100 + 2 = 109 bytes. The loop stops after 621 lines, at 67689 bytes,
  // which is past 64 KiB (65536) even without the Host line.
  std::string manyHeaders;
  while (manyHeaders.size() < (66 << 10)) manyHeaders += "X-Pad: " + std::string(100, 'p') + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;  // 0: any refusal (4xx)
  } cases[] = {
      {"request line over 8 KiB",
       "GET /?" + std::string(9 << 10, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
      {"request line that never ends", "GET /" + std::string(1 << 20, 'a'), 0},
      {"header section over 64 KiB", "GET / HTTP/1.1\r\n" + host + manyHeaders + "\r\n", 431},
      {"header section that never ends",
       "GET / HTTP/1.1\r\n" + host + manyHeaders + manyHeaders + manyHeaders + manyHeaders, 0},
      {"body to the page", "POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nabcde", 413},
      {"body to a GET endpoint",
       "GET /api/cover?t=" + token + " HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nabcde",
       413},
  };
  // The two heads that never end carry no final blank line, so their refusal has to come while the
  // head is still incomplete. Waiting for the rest would hang the exchange.
  for (const auto& c : cases) {
    auto raw = exchange(c.request);
    EXPECT_TRUE(raw->closedByPeer()) << c.what;
    if (c.status) {
      EXPECT_EQ(raw->status(), c.status) << c.what << ": " << raw->received().substr(0, 200);
    } else {
      EXPECT_GE(raw->status(), 400) << c.what << ": " << raw->received().substr(0, 200);
    }
  }
  // The service still answers.
  auto page = exchange("GET /index.html HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_EQ(page->status(), 200);
}

TEST_F(HttpLimitsTest, AChunkedBodyToThePageIsCutOff) {
  RawConnection raw(port);
  raw.send("POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n");
  // The chunk size is hexadecimal: 1000 is 4096 bytes, the same as 0x1000. A chunked body
  // announces no total length, so the service cannot refuse it by a Content-Length.
  std::string chunk = "1000\r\n" + std::string(0x1000, 'c') + "\r\n";
  // Sending stops once send reports failure, and at the latest after 4096 chunks of 4096 bytes, 16
  // MiB. The closing zero chunk is never sent, so a reader waiting for the end of the body would
  // not finish.
  for (int i = 0; i < 4096 && raw.send(chunk); ++i) {
  }
  raw.readUntilClosed();
  EXPECT_TRUE(raw.closedByPeer());
  EXPECT_EQ(raw.received().find("200 OK"), std::string::npos);
}

TEST_F(HttpLimitsTest, OnlyOurOwnHostNameIsServed) {
  std::string p = std::to_string(port);
  // With port 40123 the seventh line names port 140123 and the eighth puts a letter before the
  // address, so neither a loose port check nor a suffix match would pass. Letter case in the name
  // is ignored, but the port is required.
  const std::pair<std::string, int> hosts[] = {
      {"Host: 127.0.0.1:" + p + "\r\n", 200},
      {"Host: localhost:" + p + "\r\n", 200},
      {"Host: LocalHost:" + p + "\r\n", 200},
      {"Host: 127.0.0.1\r\n", 403},
      {"Host: localhost\r\n", 403},
      {"Host: evil.example:" + p + "\r\n", 403},
      {"Host: 127.0.0.1:1" + p + "\r\n", 403},
      {"Host: x127.0.0.1:" + p + "\r\n", 403},
      {"", 403},
  };
  for (const auto& [line, status] : hosts) {
    auto page = exchange("GET / HTTP/1.1\r\n" + line + "Connection: close\r\n\r\n");
    EXPECT_EQ(page->status(), status) << line;
    // The token is valid here, so a 403 can only come from the Host line. Page and method calls
    // must agree on every host.
    auto rpc = exchange("POST /api/echo?t=" + token + " HTTP/1.1\r\n" + line +
                        "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
    EXPECT_EQ(rpc->status(), status) << line;
  }
}

TEST_F(HttpLimitsTest, NothingBehindARefusedRequestIsParsed) {
  // The body of a refused request holds a request of its own (with the token),
  // followed by another pipelined one. Neither may be answered.
  std::string inner = "POST /api/echo HTTP/1.1\r\n" + host + "X-Token: " + token +
                      "\r\nContent-Length: 2\r\n\r\n{}";
  // None of these heads carries a token. The first has the right host and fails for the missing
  // token, the other two already have no acceptable host.
  const std::string refusedHeads[] = {"POST /api/echo HTTP/1.1\r\n" + host,
                                      "POST /api/echo HTTP/1.1\r\n",
                                      "POST /api/echo HTTP/1.1\r\nHost: evil.example\r\n"};
  for (const auto& refused : refusedHeads) {
    // Content-Length covers just the first inner request, and the second lies behind the body as a
    // pipelined one. Both are complete and carry host and token, so either would be answered if it
    // were parsed.
    auto raw = exchange(refused + "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n" +
                        inner + inner);
    EXPECT_EQ(raw->status(), 403) << refused;
    EXPECT_TRUE(raw->closedByPeer()) << refused;
    // The search starts at 1 to skip the status line of the refusal itself. Another match would be
    // the start of a second answer.
    EXPECT_EQ(raw->received().find("HTTP/1.1", 1), std::string::npos) << raw->received();
  }
}

TEST_F(HttpLimitsTest, RangesNeverMakeAnAnswerLargerThanItsFile) {
  auto asset = web::asset("style.css");
  ASSERT_TRUE(asset);
  std::string css(*asset);
  ASSERT_GT(css.size(), 300u);
  httplib::Client cli("127.0.0.1", port);
  auto rangeGet = [&](const std::string& ranges) {
    return cli.Get("/style.css", {{"Range", "bytes=" + ranges}});
  };

  // The header reads 0-0,0-1,0-2 and so on up to 0-2699, about 18 KB, which stays under the header
  // limit. So it is the number of ranges that makes the service ignore the header and send the
  // whole file once.
  std::string many;
  for (int i = 0; i < 2700; ++i) many += (i ? "," : "") + std::string("0-") + std::to_string(i);
  auto whole = rangeGet(many);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body.size(), css.size());

  // Sorted and merged, these four become the single range 0-199. One range is answered as a plain
  // 206 with Content-Range, not as multipart.
  auto merged = rangeGet("0-99,50-149,100-199,0-9");
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->status, 206);
  EXPECT_EQ(merged->get_header_value("Content-Range"), "bytes 0-199/" + std::to_string(css.size()));
  EXPECT_EQ(merged->body, css.substr(0, 200));

  // Bytes 10 to 19 and the last five do not touch in a file of over 300 bytes, so they stay two
  // parts. The 400 leaves room for part headers around 15 bytes of content.
  auto two = rangeGet("10-19,-5");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->status, 206);
  EXPECT_TRUE(two->get_header_value("Content-Type").starts_with("multipart/byteranges; boundary="));
  EXPECT_NE(two->body.find(css.substr(10, 10)), std::string::npos);
  EXPECT_NE(two->body.find(css.substr(css.size() - 5)), std::string::npos);
  EXPECT_LT(two->body.size(), 400u);

  // Positions count from 0, so the file's size is the first position behind its last byte and
  // nothing can be satisfied.
  auto outside = rangeGet(std::to_string(css.size()) + "-");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 416);
  EXPECT_EQ(outside->get_header_value("Content-Range"), "bytes */" + std::to_string(css.size()));
}

// Run in a child: takes every descriptor with connections to a service whose
// limit is low, lets them go, and exits 0 once the page is served again.
[[noreturn]] void crowdOutDescriptors(const TempDir& dir) {
  // The limit holds for the whole process, which is why this needs a child. Service and clients
  // share the 128 descriptors, so 200 client connections cannot all be open.
  rlimit lim{128, 128};
  // The exit code tells which step failed: 2 setting the limit, 3 serving, 4 a limit that was not
  // reached, 5 no page afterwards.
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) std::_Exit(2);
  ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
  auto app = App::New(dir.file("data"), dir.path(), App::Startup::Skip);
  auto url = app->Serve("127.0.0.1:0");
  if (!url) std::_Exit(3);
  std::smatch m;
  std::regex_search(*url, m, std::regex(R"(:(\d+)/)"));
  int port = std::stoi(m[1]);
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::vector<std::unique_ptr<RawConnection>> crowd;
  for (int i = 0; i < 200; ++i) {
    auto c = std::make_unique<RawConnection>(port);
    if (!c->connected()) break;
    crowd.push_back(std::move(c));
  }
  if (crowd.size() >= 200) std::_Exit(4);  // the limit did not bite
  // Destroying the clients closes their ends only. The service must notice this and release its
  // own descriptors, hence the repeated attempts below.
  crowd.clear();
  for (int attempt = 0; attempt < 100; ++attempt) {
    RawConnection page(port);
    page.send("GET /index.html HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    page.readUntilClosed(2s);
    if (page.status() == 200) std::_Exit(0);
    std::this_thread::sleep_for(50ms);
  }
  std::_Exit(5);
}

// With every descriptor taken the service cannot accept, but it neither aborts
// nor stops: once connections close it answers again.
TEST(HttpLimitsDeathTest, RunningOutOfDescriptorsIsSurvived) {
  // The threadsafe style starts the test binary anew for the child instead of continuing from a
  // bare fork, which matters in a process where other tests have run threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  EXPECT_EXIT(crowdOutDescriptors(dir), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv
