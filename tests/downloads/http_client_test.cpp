// The HTTP client against a real server on 127.0.0.1.

#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/version.hpp"
#include "platform/url_rewrite.hpp"
#include "upstream.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Each test gets a server of its own, so the hit and connection counts start from zero.
class HttpClientTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a server.
  void SetUp() override { ASSERT_TRUE(up.start()); }
  fake::Upstream up;
};

TEST_F(HttpClientTest, GetSendsUserAgentAndReusesConnections) {
  std::string agent;
  up.handle("/ua", [&](const fake::Request& r) {
    agent = r.header("user-agent");
    return fake::Reply{200, {}, "hi"};
  });
  // The connection has to outlive a single send, since each round calls http::client() and sends a
  // separate request.
  for (int i = 0; i < 5; ++i) {
    auto res = http::client().send(Context::background(), http::Request::get(up.url("/ua")));
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "hi");
  }
  EXPECT_EQ(agent, "QuillavenLauncher/" + std::string(kVersion));
  EXPECT_EQ(up.connections(), 1);  // keep-alive: one connection for five requests
}

// A status of 400 is still a result: the caller gets the status, headers and body to judge, and
// not an error.
TEST_F(HttpClientTest, PostFormWithHeadersReturnsStatusAndBody) {
  fake::Request seen;
  up.handle("/token", [&](const fake::Request& r) {
    seen = r;
    return fake::Reply{400, {{"Content-Type", "application/json"}}, R"({"error":"pending"})"};
  });
  auto req = http::Request::postForm(up.url("/token"), {{"client_id", "a b"}, {"scope", "x&y"}});
  req.header("X-Extra", "1");
  auto res = http::client().send(Context::background(), req);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, R"({"error":"pending"})");
  EXPECT_EQ(res->header("Content-Type"), "application/json");
  EXPECT_EQ(seen.method, "POST");
  // Inside a value the space becomes + and the ampersand %26, so the only plain & left is the one
  // between the two fields.
  EXPECT_EQ(seen.body, "client_id=a+b&scope=x%26y");
  EXPECT_EQ(seen.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen.header("x-extra"), "1");
}

// The caller sees the status and body of the last answer, not those of the hops before it.
TEST_F(HttpClientTest, FollowsHttpRedirectsButRefusesOtherSchemes) {
  up.put("/target", "landed");
  up.redirect("/hop", up.url("/target"));
  auto res = http::client().send(Context::background(), http::Request::get(up.url("/hop")));
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "landed");

  // A redirect's own body never reaches the sink.
  up.handle("/hop-with-body", [&](const fake::Request&) {
    return fake::Reply{301, {{"Location", up.url("/target")}}, "moved"};
  });
  auto viaBody =
      http::client().send(Context::background(), http::Request::get(up.url("/hop-with-body")));
  ASSERT_TRUE(viaBody) << viaBody.error().text();
  EXPECT_EQ(viaBody->status, 200);
  EXPECT_EQ(viaBody->body, "landed");

  // A redirect to another scheme fails the request; the redirect answer is not handed back in its
  // place.
  up.redirect("/ftp", "ftp://127.0.0.1/file");
  auto refused = http::client().send(Context::background(), http::Request::get(up.url("/ftp")));
  EXPECT_FALSE(refused);
}

TEST_F(HttpClientTest, CancellationAbortsWithin100ms) {
  fake::Fault stall;
  // The stall comes long before the end of the 1,048,576 byte body, so the request cannot finish
  // by itself before it is cancelled.
  stall.stallAfter = 1000;
  up.putGenerated("/slow", 1 << 20);
  up.fault("/slow", stall);
  auto [ctx, cancel] = Context::background().withCancel();
  // Holds clock ticks as a number so that one thread can store the moment and the other read it.
  std::atomic<int64_t> cancelledAt{0};
  // Cancelled once the request is in and its answer under way.
  std::thread canceller([&, cancel = cancel] {
    EXPECT_TRUE(up.awaitHits("/slow", 1));
    // Stored before the call, so the time that cancel() itself takes counts towards the 100 ms.
    cancelledAt = std::chrono::steady_clock::now().time_since_epoch().count();
    cancel();
  });
  auto res = http::client().send(ctx, http::Request::get(up.url("/slow")));
  // Read before the join, so the end of the other thread is not counted.
  auto returnedAt = std::chrono::steady_clock::now().time_since_epoch().count();
  canceller.join();
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is(ErrorKind::Cancelled));
  EXPECT_LT(std::chrono::steady_clock::duration(returnedAt - cancelledAt.load()), 100ms);
}

TEST_F(HttpClientTest, DeadlineEndsAWaitForHeaders) {
  fake::Fault late;
  // The server would answer after 5 s. A return within 300 ms shows that the 200 ms deadline also
  // ends a wait in which no byte has arrived.
  late.latency = 5s;
  up.put("/late", "x");
  up.fault("/late", late);
  auto t0 = std::chrono::steady_clock::now();
  auto res = http::client().send(Context::background().withTimeout(200ms),
                                 http::Request::get(up.url("/late")));
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().isTimeout());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms);
}

// The header limit holds for the final answer of every request: also after a
// redirect, whose own head arrived in time, and on a reused connection. A body
// that takes longer than the limit is fine once its head is here.
TEST_F(HttpClientTest, ResponseHeaderLimitHoldsForTheFinalAnswer) {
  up.put("/late", "x");
  up.fault("/late", fake::Fault{.latency = 5s});
  up.put("/warm", "w");
  up.redirect("/hop", up.url("/late"));
  up.putGenerated("/trickle", 40000);
  // 40000 bytes at 20000 a second take about 2 s, twice the header limit of 1 s. The check for at
  // least 1.5 s below confirms that the body really was slow.
  up.fault("/trickle", fake::Fault{.throttle = 20000});
  struct Case {
    const char* name;
    std::vector<std::string> before;  // requests made first on the same connection
    std::string path;
    bool timesOut;
  };
  const Case cases[] = {
      {"direct", {}, "/late", true},
      {"after a redirect", {}, "/hop", true},
      {"on a reused connection", {"/warm"}, "/late", true},
      {"slow body after a quick head", {}, "/trickle", false},
  };
  for (const auto& c : cases) {
    // Leaves an open connection behind for the timed request to reuse.
    for (const auto& p : c.before) {
      ASSERT_TRUE(http::client().send(Context::background(), http::Request::get(up.url(p))));
    }
    auto t0 = std::chrono::steady_clock::now();
    // A limit of 1 s for this request, handed down with its context.
    http::HeaderLimit limit{1s};
    // The context keeps the address of limit, so limit must stay alive until send returns. The 8 s
    // deadline is only a backstop: the expected message names the response headers, and 3 s lies
    // between the limit and the server's delay of 5 s.
    auto res = http::client().send(Context::background().with(limit).withTimeout(8s),
                                   http::Request::get(up.url(c.path)));
    auto took = std::chrono::steady_clock::now() - t0;
    if (c.timesOut) {
      ASSERT_FALSE(res) << c.name;
      EXPECT_TRUE(res.error().is(ErrorKind::Timeout)) << c.name << ": " << res.error().text();
      EXPECT_EQ(res.error().text(), "timeout awaiting response headers") << c.name;
      EXPECT_LT(took, 3s) << c.name;
    } else {
      ASSERT_TRUE(res) << c.name << ": " << res.error().text();
      EXPECT_EQ(res->body.size(), 40000u) << c.name;
      EXPECT_GE(took, 1500ms) << c.name;
    }
  }
}

TEST_F(HttpClientTest, EndpointRewriteLongestPrefixWins) {
  auto rw = http::UrlRewrite::parse(R"({
    "https://example.invalid/": "http://127.0.0.1:1/",
    "https://example.invalid/deep/": ")" +
                                    up.url("/other/") + R"("
  })");
  ASSERT_TRUE(rw);
  // Both prefixes match this address. The longer one wins and is swapped as a whole, leaving "a"
  // to be added to the new base; an address that matches neither comes back unchanged.
  EXPECT_EQ(rw->apply("https://example.invalid/deep/a"), up.url("/other/a"));
  EXPECT_EQ(rw->apply("https://example.invalid/a"), "http://127.0.0.1:1/a");
  EXPECT_EQ(rw->apply("https://elsewhere.invalid/a"), "https://elsewhere.invalid/a");

  up.put("/other/a", "rewritten");
  http::setEndpointRewrite(*rw);
  auto res = http::client().send(Context::background(),
                                 http::Request::get("https://example.invalid/deep/a"));
  // The rewrite is global to the process. It is cleared before the assertions because a failed
  // ASSERT leaves the test at once and would pass the rewrite on to later tests.
  http::setEndpointRewrite({});
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->body, "rewritten");
}

// A fast body is refused inside one read; a trickling one after the read
// that brought the piece has ended. Both end the transfer with the sink's error.
TEST_F(HttpClientTest, SinkErrorAbortsTheTransfer) {
  up.putGenerated("/big", 4 << 20);
  // A throttle of zero sets no fault, so the first round runs at full speed and the second
  // trickles.
  for (int64_t throttle : {int64_t{0}, int64_t{400000}}) {
    SCOPED_TRACE(throttle);
    up.clearFaults();
    if (throttle) up.fault("/big", {.throttle = throttle});
    http::Sink sink;
    int64_t got = 0;
    sink.body = [&](std::string_view p) -> Status {
      got += static_cast<int64_t>(p.size());
      if (got > 100000) return fail("enough");
      return {};
    };
    auto r = http::client().stream(Context::background(), http::Request::get(up.url("/big")), sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "enough");
    // The count goes past 100000 because the piece that crosses the mark is added before the sink
    // refuses it. The bound of 1 MiB, out of 4 MiB, leaves room for that piece.
    EXPECT_LT(got, 1 << 20);  // nothing more reached the sink after it refused
  }
}

// A fetch policy judges the URL as named (before the rewrite) and every
// redirect before it is followed; refused hops are never contacted.
TEST_F(HttpClientTest, FetchPolicyJudgesTheNamedURLAndEveryRedirect) {
  // Lets an https name lead to the local server, so the policy sees the public name while the
  // bytes come from here.
  auto rw = http::UrlRewrite::parse(R"({"https://cdn.example/": ")" + up.url("/") + R"("})");
  ASSERT_TRUE(rw);
  http::setEndpointRewrite(*rw);
  up.put("/file", "public");
  up.put("/secret", "internal");
  up.redirect("/to-secret", up.url("/secret"));
  up.redirect("/to-plain", up.url("/file"));
  // The policy is given the full address of a relative redirect, resolved against the server that
  // answered, which is why the expected refusal shows the local address.
  up.redirect("/relative", "/secret");
  std::vector<std::string> judged;
  http::FetchPolicy policy{[&](std::string_view url) -> Status {
    judged.emplace_back(url);
    if (url.find("cdn.example") == std::string_view::npos)
      return fail("refused " + std::string(url));
    return {};
  }};
  Context ctx = Context::background().with(policy);
  auto get = [&](const std::string& url) {
    return http::client().send(ctx, http::Request::get(url));
  };

  auto ok = get("https://cdn.example/file");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->body, "public");
  EXPECT_EQ(judged, std::vector<std::string>{"https://cdn.example/file"});

  const std::pair<const char*, std::string> refused[] = {
      {"https://cdn.example/to-secret", "refused " + up.url("/secret")},
      {"https://cdn.example/relative", "refused " + up.url("/secret")},
  };
  for (const auto& [url, text] : refused) {
    auto r = get(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().text(), text);
  }
  // Naming the local server directly is refused too. The hit count for /file therefore stays at
  // the one from the accepted request.
  auto local = get(up.url("/file"));
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().text(), "refused " + up.url("/file"));
  EXPECT_EQ(up.hits("/secret"), 0);
  EXPECT_EQ(up.hits("/file"), 1);

  // A hop the rule accepts must still be https.
  http::FetchPolicy accepting{[](std::string_view) -> Status { return {}; }};
  Context lax = Context::background().with(accepting);
  auto plain = http::client().send(lax, http::Request::get("https://cdn.example/to-plain"));
  http::setEndpointRewrite({});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text(), "拒绝重定向到非 https 地址：" + up.url("/file"));
  // Still one: the redirect to plain http was refused before the server was contacted again.
  EXPECT_EQ(up.hits("/file"), 1);
}

// The body cap ends an answer as soon as it is passed, announced or not.
TEST_F(HttpClientTest, FetchPolicyCapsTheBody) {
  up.putGenerated("/large", 3 << 20);
  up.fault("/endless", {.endless = true});
  up.put("/small", std::string(1000, 'x'));
  // The empty first member sets no rule on addresses, leaving just the cap of 1 << 20, the 1048576
  // in the message.
  http::FetchPolicy capped{{}, 1 << 20};
  Context ctx = Context::background().with(capped);
  for (const char* path : {"/large", "/endless"}) {
    int64_t got = 0;
    http::Sink sink;
    sink.body = [&](std::string_view p) -> Status {
      got += static_cast<int64_t>(p.size());
      return {};
    };
    auto r = http::client().stream(ctx, http::Request::get(up.url(path)), sink);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().text(), "内容超过 1048576 字节的上限") << path;
    // Bytes beyond the cap are never handed to the sink, even when the piece that crosses it
    // arrives in one read.
    EXPECT_LE(got, 1 << 20) << path;
  }
  // An answer below the cap passes whole under the same policy.
  auto small = http::client().send(ctx, http::Request::get(up.url("/small")));
  ASSERT_TRUE(small) << small.error().text();
  EXPECT_EQ(small->body.size(), 1000u);
}

}  // namespace
}  // namespace qv
