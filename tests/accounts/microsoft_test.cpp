/*
 * Runs the Microsoft sign-in against a local fake of the identity services, reached by rewriting
 * the real endpoints onto it. The path under test is device code, polling for the grant, Xbox Live
 * user token, XSTS token, Minecraft login and player profile; a refresh enters the same chain with
 * a stored token. Tests make one step misbehave and check the player's message, and often the
 * requests the fake recorded. Polling takes its time from a hand-moved clock, so waits of many
 * seconds pass at once and can be compared exactly. The endpoint rewrite is shared by all tests
 * here, so each one that sets it has to clear it again.
 */
#include "accounts/microsoft.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/json_text.hpp"
#include "core/version.hpp"
#include "identity.hpp"
#include "platform/url_rewrite.hpp"
#include "support/temp_dir.hpp"
#include "upstream.hpp"

namespace qv {
namespace {

using fake::Breakage;
using fake::IdentityStep;

// A poll clock that moves only when asked to wait, and remembers each wait
// in whole seconds.
class StepClock {
 public:
  // Both callbacks hold a pointer to this object, so the StepClock has to outlive the poll that
  // uses the returned clock.
  PollClock clock() {
    return PollClock{
        [this] {
          std::lock_guard lock(mu_);
          return now_;
        },
        [this](const Context& ctx, PollClock::Clock::duration d) {
          // A cancelled wait is neither recorded nor moves the time, and false tells the caller
          // that the wait did not run its course.
          if (ctx.done()) return false;
          std::lock_guard lock(mu_);
          // The cast cuts off fractions: a wait of 5.9 s would be recorded as 5.
          waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
          now_ += d;
          return true;
        },
    };
  }
  // Returns a copy taken under the lock, so the caller can compare it without holding mu_.
  std::vector<int64_t> waits() {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  // Guards both now_ and waits_, which the two callbacks and waits() reach.
  std::mutex mu_;
  PollClock::Clock::time_point now_{};
  std::vector<int64_t> waits_;
};

// A failing ASSERT leaves only this helper, not the test that called it; the rewrite is then left
// as it was.
void useRewrite(const std::string& jsonText) {
  auto rw = http::UrlRewrite::parse(jsonText);
  ASSERT_TRUE(rw.has_value());
  http::setEndpointRewrite(*rw);
}

// The defaults give a 5 s interval and 900 s of validity, so a test only names the values it is
// about.
DeviceCode code(int64_t interval = 5, int64_t expiresIn = 900) {
  DeviceCode dc;
  dc.DeviceCode = "device-code-1";
  dc.Interval = interval;
  dc.ExpiresIn = expiresIn;
  return dc;
}

// Every token the fake hands out; none may show up in a message.
const std::vector<std::string> kTokens{"ms-access-token", "ms-refresh-token", "xbl-user-token",
                                       "xsts-token",      "mc-access-token",  "ms-refresh-token-2"};

void expectNoToken(const std::string& text) {
  for (const auto& t : kTokens) EXPECT_EQ(text.find(t), std::string::npos) << text;
}

// The fake has to run before its endpoints are asked for and installed. Each test gets its own
// fixture object and so its own fake, which is why request counts can be compared from zero.
// TearDown clears the rewrite so that the next test does not inherit it.
class MicrosoftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start().has_value());
    useRewrite(fake.endpointsJSON());
  }
  void TearDown() override { http::setEndpointRewrite({}); }

  // Gives a null JSON value when the step received i or fewer requests, so a missing request shows
  // up as a failed comparison and not as a read past the end.
  json body(IdentityStep step, size_t i = 0) {
    auto reqs = fake.requests(step);
    if (i >= reqs.size()) return json();
    return parseJSON(reqs[i].body);
  }

  fake::Identity fake;
  Context ctx = Context::background();
};

// The interval falls back to 5 s when it is zero, missing or negative, while a usable one such as
// 2 is kept. An unreadable answer fails even with HTTP 200, and the message then reports that 200.
TEST_F(MicrosoftTest, DeviceCodeAnswers) {
  struct Case {
    std::function<void(fake::IdentitySettings&)> set;
    Breakage broken;
    int64_t interval;   // expected; -1 when the call fails
    const char* error;  // expected text on failure
  } cases[] = {
      {[](fake::IdentitySettings&) {}, Breakage::None, 5, nullptr},
      {[](fake::IdentitySettings& s) { s.interval = 0; }, Breakage::None, 5, nullptr},
      {[](fake::IdentitySettings& s) { s.interval = std::nullopt; }, Breakage::None, 5, nullptr},
      {[](fake::IdentitySettings& s) { s.interval = -3; }, Breakage::None, 5, nullptr},
      {[](fake::IdentitySettings& s) { s.interval = 2; }, Breakage::None, 2, nullptr},
      {[](fake::IdentitySettings& s) { s.deviceCodeStatus = 400; }, Breakage::None, -1,
       "微软登录初始化失败（HTTP 400），请检查客户端 ID"},
      {[](fake::IdentitySettings&) {}, Breakage::Garbage, -1,
       "微软登录初始化失败（HTTP 200），请检查客户端 ID"},
      {[](fake::IdentitySettings&) {}, Breakage::Html, -1,
       "微软登录初始化失败（HTTP 200），请检查客户端 ID"},
      {[](fake::IdentitySettings&) {}, Breakage::ServerError, -1,
       "微软登录初始化失败（HTTP 500），请检查客户端 ID"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Settings start from their defaults in each round; otherwise the status 400 of one case would
    // still be in force for the next, which expects HTTP 200.
    fake.configure([&](fake::IdentitySettings& s) {
      s = fake::IdentitySettings{};
      c.set(s);
    });
    // Set in every round, also to None, because a breakage stays in force until it is replaced.
    fake.breakStep(IdentityStep::DeviceCode, c.broken);
    auto got = MSDeviceCode(ctx, "client-1");
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << i;
      EXPECT_EQ(got.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << i << " " << got.error().text();
    EXPECT_EQ(got->Interval, c.interval) << i;
    EXPECT_EQ(got->UserCode, "QVTEST42");
    EXPECT_EQ(got->VerificationURI, "https://www.microsoft.com/link");
    EXPECT_EQ(got->ExpiresIn, 900);
    EXPECT_FALSE(got->DeviceCode.empty());
  }
  // The log holds the requests of all cases; the first one is enough, since client ID and scope
  // are the same in each.
  auto reqs = fake.requests(IdentityStep::DeviceCode);
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].header("user-agent"), "QuillavenLauncher/" + std::string(kVersion));
  auto form = fake::Identity::formFields(reqs[0].body);
  EXPECT_EQ(form["client_id"], "client-1");
  EXPECT_EQ(form["scope"], "XboxLive.signin offline_access");

  // No client id: nothing is asked.
  auto before = fake.requests(IdentityStep::DeviceCode).size();
  // The step is still broken from the last case, so a request sent here would come back as HTTP
  // 500. The check of the ID has to come first, and the unchanged count confirms that nothing went
  // out.
  auto empty = MSDeviceCode(ctx, "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(), "请先在设置里填写 Azure 应用的客户端 ID");
  EXPECT_EQ(fake.requests(IdentityStep::DeviceCode).size(), before);
}

TEST_F(MicrosoftTest, PollSignsInThroughTheWholeChain) {
  fake.configure([](fake::IdentitySettings& s) {
    // One entry answers one poll, and the empty string approves. Pending leaves the interval at 5
    // s, the two slow_down answers raise it to 10 and then 15, and the fourth poll succeeds.
    s.pollErrors = {"authorization_pending", "slow_down", "slow_down", ""};
  });
  StepClock clock;
  // Expires follows the system time and not the StepClock, so the time is read on both sides of
  // the call. The expected value, 86400 - 300 = 86100 s after the sign-in, must fall between the
  // bounds these two readings give.
  int64_t before = std::time(nullptr);
  auto got = MSPoll(ctx, "client-1", code(), clock.clock());
  int64_t after = std::time(nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().text();

  // The first poll one interval after the start; each slow_down adds 5 s.
  EXPECT_EQ(clock.waits(), (std::vector<int64_t>{5, 5, 10, 15}));

  EXPECT_EQ(got->ID, "e7d501015f383003a85959995366a06a");
  EXPECT_EQ(got->Name, "Example");
  EXPECT_EQ(got->Type, "msa");
  EXPECT_EQ(got->Token, "mc-access-token");
  EXPECT_EQ(got->Refresh, "ms-refresh-token");
  EXPECT_EQ(got->ClientID, "client-1");
  EXPECT_TRUE(got->XUID.empty());
  EXPECT_GE(got->Expires, before + 86400 - 300);
  EXPECT_LE(got->Expires, after + 86400 - 300);

  // What went over the wire, step by step.
  auto polls = fake.requests(IdentityStep::Token);
  // Four answers, four polls and four waits: each poll is preceded by its own wait, the first
  // included.
  ASSERT_EQ(polls.size(), 4u);
  auto form = fake::Identity::formFields(polls[0].body);
  EXPECT_EQ(form["grant_type"], "urn:ietf:params:oauth:grant-type:device_code");
  EXPECT_EQ(form["client_id"], "client-1");
  EXPECT_EQ(form["device_code"], "device-code-1");

  auto user = fake.requests(IdentityStep::XboxUser);
  // A single request shows that the three unapproved polls did not start the Xbox part of the
  // chain.
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0].header("content-type"), "application/json");
  EXPECT_EQ(user[0].header("accept"), "application/json");
  EXPECT_EQ(user[0].header("authorization"), "");
  // From here each body must carry what the step before handed out: the Microsoft access token
  // goes into RpsTicket behind "d=", the resulting user token into the XSTS request, and the XSTS
  // token into the Minecraft login.
  EXPECT_EQ(body(IdentityStep::XboxUser), parseJSON(R"({"Properties":{"AuthMethod":"RPS",
      "SiteName":"user.auth.xboxlive.com","RpsTicket":"d=ms-access-token"},
      "RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})"));
  EXPECT_EQ(body(IdentityStep::Xsts), parseJSON(R"({"Properties":{"SandboxId":"RETAIL",
      "UserTokens":["xbl-user-token"]},"RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})"));
  // The identity token joins the user hash, uhs-4242, and the XSTS token with a semicolon; the
  // login needs both parts.
  EXPECT_EQ(body(IdentityStep::McLogin),
            parseJSON(R"({"identityToken":"XBL3.0 x=uhs-4242;xsts-token"})"));
  auto profile = fake.requests(IdentityStep::Profile);
  ASSERT_EQ(profile.size(), 1u);
  EXPECT_EQ(profile[0].method, "GET");
  EXPECT_EQ(profile[0].header("authorization"), "Bearer mc-access-token");
}

// Expired and declined codes have their own texts, and other refusals show the raw error code. For
// timeouts, take 12 s of validity at 5 s steps: waits begin at 0, 5 and 10, and at 15 the deadline
// has passed, so there are three. With 0 s the first wait begins exactly at the deadline, which is
// still allowed, so one wait is recorded.
TEST_F(MicrosoftTest, PollEndings) {
  struct Case {
    DeviceCode dc;
    std::vector<std::string> answers;
    const char* error;
    std::vector<int64_t> waits;
  } cases[] = {
      {code(), {"authorization_pending", "expired_token"}, "登录码已过期，请重试", {5, 5}},
      {code(), {"authorization_declined"}, "你取消了授权", {5}},
      {code(), {"bad_verification_code"}, "微软登录失败：bad_verification_code", {5}},
      // A code without a usable interval still waits 5 s between polls.
      {code(0),
       {"authorization_pending", "invalid_client"},
       "微软登录失败：invalid_client",
       {5, 5}},
      // The deadline is checked before each wait.
      {code(5, 12), {"authorization_pending"}, "登录超时", {5, 5, 5}},
      {code(5, 0), {"authorization_pending"}, "登录超时", {5}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    fake.configure([&](fake::IdentitySettings& s) { s.pollErrors = c.answers; });
    DeviceCode dc = c.dc;
    dc.DeviceCode = "case-" + std::to_string(i);  // the fake counts polls per code
    // A new clock per case starts the time and the list of waits afresh, so the waits can be
    // compared as a whole.
    StepClock clock;
    auto got = MSPoll(ctx, "client-1", dc, clock.clock());
    ASSERT_FALSE(got.has_value()) << i;
    EXPECT_EQ(got.error().text(), c.error) << i;
    EXPECT_EQ(clock.waits(), c.waits) << i;
  }
  // Checked once after the loop: none of these endings may have gone on to Xbox Live.
  EXPECT_TRUE(fake.requests(IdentityStep::XboxUser).empty());
}

// A dropped connection counts as "not yet" and not as a refusal, so polling continues and signs in
// once the two faults are used up.
TEST_F(MicrosoftTest, PollRetriesTransportFailures) {
  fake.fault(IdentityStep::Token, fake::Fault{.closeConnection = true, .times = 2});
  StepClock clock;
  auto got = MSPoll(ctx, "client-1", code(), clock.clock());
  ASSERT_TRUE(got.has_value()) << got.error().text();
  auto waits = clock.waits();
  // Only a lower bound, so the test does not depend on how many connections a single poll may use
  // up. The pace is exact: unlike slow_down, a lost connection does not lengthen the interval.
  EXPECT_GE(waits.size(), 2u);
  for (auto w : waits) EXPECT_EQ(w, 5);
}

// Polling accepts a grant that lacks its access token. The gap surfaces one step later, when the
// ticket holds nothing after "d=" and Xbox Live refuses it.
TEST_F(MicrosoftTest, GrantWithoutAccessTokenFailsAtXbox) {
  fake.configure([](fake::IdentitySettings& s) { s.grantWithoutAccessToken = true; });
  StepClock clock;
  auto got = MSPoll(ctx, "client-1", code(), clock.clock());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "Xbox Live 验证失败");
  EXPECT_EQ(body(IdentityStep::XboxUser)["Properties"]["RpsTicket"], "d=");
}

TEST_F(MicrosoftTest, PollAnswersThatAreNoJsonAreNeverAnApproval) {
  // An HTML page, bytes that are not JSON or a server error: polling goes on
  // at the same pace until the codes expire; Xbox Live is never asked.
  for (auto broken : {Breakage::Garbage, Breakage::Html, Breakage::ServerError}) {
    fake.breakStep(IdentityStep::Token, broken);
    // The request log grows over the three rounds, so each round counts from its own starting
    // point.
    size_t before = fake.requests(IdentityStep::Token).size();
    StepClock clock;
    auto answered = MSPoll(ctx, "client-1", code(5, 30), clock.clock());
    ASSERT_FALSE(answered.has_value());
    EXPECT_EQ(answered.error().text(), "登录超时");
    // Parentheses, not braces: seven elements of value 5. With 30 s of validity, waits begin at 0,
    // 5, 10, 15, 20, 25 and 30; the next would begin at 35, after the deadline.
    EXPECT_EQ(clock.waits(), (std::vector<int64_t>(7, 5)));
    // Seven requests for seven waits: a bad answer is not asked for again within the same poll.
    EXPECT_EQ(fake.requests(IdentityStep::Token).size() - before, 7u);
  }
  EXPECT_TRUE(fake.requests(IdentityStep::XboxUser).empty());

  // Once the platform answers properly again, the sign-in completes.
  fake.breakStep(IdentityStep::Token, Breakage::None);
  StepClock clock;
  EXPECT_TRUE(MSPoll(ctx, "client-1", code(), clock.clock()).has_value());
}

TEST_F(MicrosoftTest, CancellationStaysRecognisable) {
  // While waiting: the context's own error.
  {
    auto [c, cancel] = Context::background().withCancel();
    cancel();
    // Uses the default clock, without a StepClock. The context is already cancelled, so the call
    // has to return before its first wait ends, and no poll is sent.
    auto got = MSPoll(c, "client-1", code());
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().is(ErrorKind::Cancelled));
    EXPECT_TRUE(fake.requests(IdentityStep::Token).empty());
  }
  // Later in the chain, behind the step's own message.
  auto [c, cancel] = Context::background().withCancel();
  // Both lambdas hold copies of cancel, because the fake keeps the decision and runs it later,
  // when the poll arrives.
  fake.configure([cancel = cancel](fake::IdentitySettings& s) {
    s.pollDecision = [cancel](const std::string&, int) {
      // The cancellation happens while the poll is being answered, and the empty answer is an
      // approval. Whichever step notices it, the error must still report the kind Cancelled, so
      // that callers can tell it from a failed sign-in.
      cancel();
      return std::string();
    };
  });
  StepClock clock;
  auto got = MSPoll(c, "client-1", code(), clock.clock());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is(ErrorKind::Cancelled)) << got.error().text();
}

// Enters the chain directly behind the grant, without polling. Three XErr codes have texts of
// their own and an unlisted one is shown as a number. A login status of 403 and a profile status
// of 404 are told apart from other failures, since they mean a client ID without API access and an
// account that does not own the game.
TEST_F(MicrosoftTest, ChainFailures) {
  using Set = std::function<void(fake::IdentitySettings&)>;
  struct Case {
    Set set;
    // Where the settings alone cause the failure, Breakage::None makes this field a mere label for
    // the step concerned.
    IdentityStep brokenStep;
    Breakage broken;
    std::string error;
  } cases[] = {
      {[](fake::IdentitySettings& s) { s.noClaims = true; }, IdentityStep::XboxUser, Breakage::None,
       "Xbox Live 验证失败"},
      {[](fake::IdentitySettings&) {}, IdentityStep::XboxUser, Breakage::Garbage,
       "Xbox Live 验证失败"},
      {[](fake::IdentitySettings&) {}, IdentityStep::XboxUser, Breakage::Html,
       "Xbox Live 验证失败"},
      {[](fake::IdentitySettings&) {}, IdentityStep::XboxUser, Breakage::ServerError,
       "Xbox Live 验证失败"},
      {[](fake::IdentitySettings& s) { s.xerr = 2148916233LL; }, IdentityStep::Xsts, Breakage::None,
       "该微软账户还没有 Xbox 档案，请先登录一次 xbox.com"},
      {[](fake::IdentitySettings& s) { s.xerr = 2148916235LL; }, IdentityStep::Xsts, Breakage::None,
       "Xbox Live 在你所在的地区不可用"},
      {[](fake::IdentitySettings& s) { s.xerr = 2148916238LL; }, IdentityStep::Xsts, Breakage::None,
       "未成年账户需要家长把它加入家庭组"},
      {[](fake::IdentitySettings& s) { s.xerr = 2148916227LL; }, IdentityStep::Xsts, Breakage::None,
       "XSTS 验证失败（2148916227）"},
      // Without an XErr the chain goes on, and the login refuses the empty
      // XSTS token.
      {[](fake::IdentitySettings&) {}, IdentityStep::Xsts, Breakage::ServerError,
       "Minecraft 登录失败（HTTP 401）"},
      {[](fake::IdentitySettings& s) { s.loginStatus = 403; }, IdentityStep::McLogin,
       Breakage::None, "此客户端 ID 尚未获得 Mojang 的 Minecraft API 授权"},
      {[](fake::IdentitySettings& s) { s.loginStatus = 503; }, IdentityStep::McLogin,
       Breakage::None, "Minecraft 登录失败（HTTP 503）"},
      {[](fake::IdentitySettings&) {}, IdentityStep::McLogin, Breakage::Garbage,
       "Minecraft 登录失败（HTTP 200）"},
      {[](fake::IdentitySettings&) {}, IdentityStep::McLogin, Breakage::Html,
       "Minecraft 登录失败（HTTP 200）"},
      {[](fake::IdentitySettings&) {}, IdentityStep::McLogin, Breakage::ServerError,
       "Minecraft 登录失败（HTTP 500）"},
      {[](fake::IdentitySettings& s) { s.profileStatus = 404; }, IdentityStep::Profile,
       Breakage::None, "这个账户还没有购买 Minecraft: Java Edition"},
      {[](fake::IdentitySettings& s) { s.profileStatus = 503; }, IdentityStep::Profile,
       Breakage::None, "读取玩家档案失败"},
      {[](fake::IdentitySettings&) {}, IdentityStep::Profile, Breakage::Garbage,
       "读取玩家档案失败"},
      {[](fake::IdentitySettings&) {}, IdentityStep::Profile, Breakage::Html, "读取玩家档案失败"},
      {[](fake::IdentitySettings&) {}, IdentityStep::Profile, Breakage::ServerError,
       "读取玩家档案失败"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    fake.configure([&](fake::IdentitySettings& s) {
      s = fake::IdentitySettings{};
      c.set(s);
    });
    // All four steps are set in each round, so the breakage of the previous case is lifted when
    // the next one concerns another step.
    for (auto step : {IdentityStep::XboxUser, IdentityStep::Xsts, IdentityStep::McLogin,
                      IdentityStep::Profile}) {
      fake.breakStep(step, step == c.brokenStep ? c.broken : Breakage::None);
    }
    auto got = minecraftLogin(ctx, "client-1", MSToken{"ms-access-token", "ms-refresh-token", ""});
    ASSERT_FALSE(got.has_value()) << i;
    EXPECT_EQ(got.error().text(), c.error) << i;
    // The messages may quote a status or an XErr number, but none of the tokens that pass through
    // the chain.
    expectNoToken(got.error().text());
  }
}

// MSRefresh takes no client ID of its own; it must use the one stored with the account, since the
// refresh token was issued to that client. The new refresh token replaces the stored one in the
// result.
TEST_F(MicrosoftTest, RefreshKeepsTheClientIdAndReplacesTheRefreshToken) {
  Account stored;
  stored.ID = "e7d501015f383003a85959995366a06a";
  stored.Name = "Example";
  stored.Type = "msa";
  stored.Token = "old-mc-token";
  stored.Refresh = "ms-refresh-token";
  stored.ClientID = "client-of-the-account";

  auto got = MSRefresh(ctx, stored);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->Token, "mc-access-token");
  EXPECT_EQ(got->Refresh, "ms-refresh-token-2");
  EXPECT_EQ(got->ClientID, "client-of-the-account");
  // at(0) throws when no request was recorded, which fails the test in place of reading past the
  // end.
  auto form = fake::Identity::formFields(fake.requests(IdentityStep::Token).at(0).body);
  // Compares the whole form, so an additional field would fail as well as a missing one.
  EXPECT_EQ(form,
            (std::map<std::string, std::string>{{"grant_type", "refresh_token"},
                                                {"client_id", "client-of-the-account"},
                                                {"refresh_token", "ms-refresh-token"},
                                                {"scope", "XboxLive.signin offline_access"}}));

  // Refused, or an answer without a token: the sign-in has lapsed.
  for (auto broken : {Breakage::None, Breakage::Garbage, Breakage::Html, Breakage::ServerError}) {
    Account revoked = stored;
    // The None round gets its refusal from the token itself; the other three keep the good token
    // and spoil the answer.
    if (broken == Breakage::None) revoked.Refresh = "revoked";
    fake.breakStep(IdentityStep::Token, broken);
    auto failed = MSRefresh(ctx, revoked);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "登录已失效，请重新登录微软账户");
  }
  // Without this reset the next refresh would stop at the token step and never reach the profile.
  fake.breakStep(IdentityStep::Token, Breakage::None);

  // A failure further down the chain keeps its own message.
  fake.configure([](fake::IdentitySettings& s) { s.profileStatus = 404; });
  // The token step succeeds here, so the message must name the missing purchase; asking the player
  // to sign in again would not help.
  auto unowned = MSRefresh(ctx, stored);
  ASSERT_FALSE(unowned.has_value());
  EXPECT_EQ(unowned.error().text(), "这个账户还没有购买 Minecraft: Java Edition");
}

TEST(MicrosoftTransportTest, TransportFailuresComeBackAsErrors) {
  // A port nothing listens on: start a server, note its port, stop it.
  fake::Upstream gone;
  ASSERT_TRUE(gone.start().has_value());
  std::string base = gone.url("/");
  gone.stop();
  // nlohmann's JSON turns a list of pairs that each start with a string into an object, here from
  // real address to local one. Two hosts are enough, because each call below already fails at its
  // first step.
  useRewrite(json{
      {"https://login.microsoftonline.com/", base},
      {"https://user.auth.xboxlive.com/",
       base}}.dump());
  Context ctx = Context::background();

  auto dc = MSDeviceCode(ctx, "client-1");
  ASSERT_FALSE(dc.has_value());
  // Being offline says nothing about the client ID, so the message that tells the player to check
  // it must not appear.
  EXPECT_EQ(dc.error().text().find("微软登录初始化失败"), std::string::npos);

  Account stored;
  stored.Refresh = "ms-refresh-token";
  auto refreshed = MSRefresh(ctx, stored);
  ASSERT_FALSE(refreshed.has_value());
  // A lost connection must not read as a lapsed sign-in, or players would be sent to sign in again
  // while their refresh token may still be good.
  EXPECT_NE(refreshed.error().text(), "登录已失效，请重新登录微软账户");

  auto login = minecraftLogin(ctx, "client-1", MSToken{"ms-access-token", "", ""});
  ASSERT_FALSE(login.has_value());
  // The Xbox Live step, in contrast, uses one text for transport failures and for bad answers.
  EXPECT_EQ(login.error().text(), "Xbox Live 验证失败");
  http::setEndpointRewrite({});
}

// A file that cannot be opened gives an empty string and no error; the test then fails later, when
// the answer is decoded.
std::string readFixture(const std::string& name) {
  std::ifstream in(testing::fixturesDir() + "/auth/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The real services' answers, served as they are.
TEST(MicrosoftFixturesTest, RealAnswersDecode) {
  QV_REQUIRE_FIXTURES();
  fake::Upstream up;
  ASSERT_TRUE(up.start().has_value());
  // The handler keeps its own copy of the text and status, as it runs long after serve has
  // returned. Serving a path a second time replaces its answer, which the refusals at the end rely
  // on.
  auto serve = [&](const std::string& path, const std::string& file, int status = 200) {
    std::string text = readFixture(file);
    up.handle(path, [text, status](const fake::Request&) {
      return fake::Reply{status, {{"Content-Type", "application/json"}}, text};
    });
  };
  serve("/consumers/oauth2/v2.0/devicecode", "msa_devicecode_response.json");
  serve("/consumers/oauth2/v2.0/token", "msa_oauth_token_response.atlauncher-mock.json");
  serve("/user/authenticate", "xbox_user_authenticate_response.atlauncher-mock.json");
  serve("/xsts/authorize", "xsts_authorize_response.atlauncher-mock.json");
  serve("/authentication/login_with_xbox",
        "minecraft_login_with_xbox_response.atlauncher-mock.json");
  serve("/minecraft/profile", "minecraft_profile_response.atlauncher-mock.json");
  std::string base = up.url("/");
  // All four hosts lead to the same local server, which works because the paths alone tell the
  // services apart.
  useRewrite(json{
      {"https://login.microsoftonline.com/", base},
      {"https://user.auth.xboxlive.com/", base},
      {"https://xsts.auth.xboxlive.com/", base},
      {"https://api.minecraftservices.com/",
       base}}.dump());
  Context ctx = Context::background();

  auto dc = MSDeviceCode(ctx, "client-1");
  ASSERT_TRUE(dc.has_value()) << dc.error().text();
  EXPECT_EQ(dc->UserCode, "YZMYLD4K");
  EXPECT_EQ(dc->VerificationURI, "https://www.microsoft.com/link");
  EXPECT_EQ(dc->ExpiresIn, 900);
  EXPECT_EQ(dc->Interval, 5);

  // Shared by the three polls below. Each is approved at its first attempt after 5 s, so the clock
  // ends at 15 s, well within the 900 s of the code.
  StepClock clock;
  int64_t before = std::time(nullptr);
  auto account = MSPoll(ctx, "client-1", *dc, clock.clock());
  ASSERT_TRUE(account.has_value()) << account.error().text();
  EXPECT_EQ(account->ID, "e7d501015f383003a85959995366a06a");
  EXPECT_EQ(account->Name, "Example");
  EXPECT_FALSE(account->Refresh.empty());
  EXPECT_GE(account->Expires, before + 86400 - 300);

  // Refusals of the XSTS service as it sends them (with status 401).
  serve("/xsts/authorize", "xsts_error_xerr_2148916233_no_xbox_account.json", 401);
  // The token path still approves the same code, so this poll runs the chain again and stops at
  // XSTS. The XErr has to be read from the body although the status is 401.
  auto noProfile = MSPoll(ctx, "client-1", *dc, clock.clock());
  ASSERT_FALSE(noProfile.has_value());
  EXPECT_EQ(noProfile.error().text(), "该微软账户还没有 Xbox 档案，请先登录一次 xbox.com");
  serve("/xsts/authorize", "xsts_error_xerr_2148916227_enforcement_ban.json", 401);
  auto banned = MSPoll(ctx, "client-1", *dc, clock.clock());
  ASSERT_FALSE(banned.has_value());
  EXPECT_EQ(banned.error().text(), "XSTS 验证失败（2148916227）");
  http::setEndpointRewrite({});
}

}  // namespace
}  // namespace qv
