/*
 * Tests the account methods by calling them on a served App, with a fake identity service in place
 * of the real sign-in hosts. Offline accounts are complete when the call returns. A Microsoft
 * sign-in returns only a code and a link; a background wait then polls the identity service and
 * reports its end as an "account" event. For that reason the sign-in tests open an event stream
 * and wait for its greeting before they call msLogin. Results are checked in the reply, the
 * events, the account store and the selected account in the settings.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/json_text.hpp"
#include "identity.hpp"
#include "service/account_methods.hpp"
#include "service/app.hpp"
#include "service/method_seams.hpp"
#include "support/event_stream.hpp"
#include "support/service_fixture.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using fake::IdentityStep;
using qv::testing::EventStream;
using qv::testing::ScopedEnv;
using qv::testing::TempDir;

// The data of the "account" events the stream has carried so far, in order.
std::vector<json> accountEvents(EventStream& events) {
  // Keeps only the data part and skips events of other types, so a test can compare the whole list
  // and thereby also prove that nothing extra was reported.
  std::vector<json> out;
  for (auto& ev : events.events()) {
    if (ev["type"] == "account") out.push_back(ev["data"]);
  }
  return out;
}

using Answer = testing::ServedApp::Answer;

class AccountMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the identity service must be running before its endpoints are read, and
    // the endpoints are in place before the app is created. The seams go in before the app is
    // served, so no call can reach the real ones.
    ASSERT_TRUE(identity.start().has_value());
    endpoints.emplace(parseJSON(identity.endpointsJSON()));

    app = App::New(dir.file("data"), dir.path(), App::Startup::Skip);
    AccountSeams seams;
    // Records the link and reports success, so that no browser opens during a test. The lock is
    // there because the app may call this from a thread other than the test's.
    seams.openPath = [this](const std::string& target) -> Status {
      std::lock_guard lock(openedMu);
      opened.push_back(target);
      return {};
    };
    // Poll intervals pass a hundred times faster.
    seams.pollClock = PollClock{
        [] { return PollClock::Clock::now(); },
        [](const Context& ctx, PollClock::Clock::duration d) { return ctx.sleepFor(d / 100); }};
    // Only the sleeps are shortened: an interval of five seconds takes 50 ms. The time itself is
    // read from the real clock, so a code's expiry still takes its full length.
    app->useSeams(MethodSeams{{}, seams});
    ASSERT_TRUE(served.serve(*app));
    port = served.port;
    token = served.token;
  }
  void TearDown() override {
    // The app goes first, while everything it uses still exists. Left to the order of destruction,
    // openedMu and opened would be gone before it, as they are declared after it, and the openPath
    // seam refers to both.
    app.reset();
    endpoints.reset();
  }

  Answer call(const std::string& method, const json& params = json::object()) {
    return served.call(method, params);
  }

  std::vector<std::string> openedPaths() {
    // Returns a copy made under the lock, so the caller can compare it while the app is still able
    // to add to the list.
    std::lock_guard lock(openedMu);
    return opened;
  }

  TempDir dir;
  // Uses dir in its initialiser, so it has to be declared after it.
  ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
  fake::Identity identity;
  std::optional<testing::ScopedEndpoints> endpoints;
  testing::ServedApp served;
  std::unique_ptr<App> app;
  int port = 0;
  std::string token;
  std::mutex openedMu;
  std::vector<std::string> opened;
};

std::vector<std::string> ids(const std::vector<Account>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.ID);
  return out;
}

TEST_F(AccountMethodsTest, OfflineAccountsSelectionAndRemoval) {
  // The id can be written down in advance because an offline account gets the same one for the
  // same name each time.
  const std::string steve = "5627dd98e6be3c21b8a8e92344183641";

  // The name is trimmed before it is stored, and the new account becomes the selected one at once.
  auto added = call("addOffline", {{"name", "  Steve\t"}});
  ASSERT_EQ(added.status, 200);
  EXPECT_EQ(
      added.body,
      parseJSON(R"({"id":"5627dd98e6be3c21b8a8e92344183641","name":"Steve","type":"offline"})"));
  EXPECT_EQ(app->store().Get().Account, steve);

  // The same name again, keys in another letter case: still one account.
  ASSERT_EQ(call("addOffline", {{"NAME", "Steve"}}).status, 200);
  auto alex = call("addOffline", {{"Name", "Alex"}});
  ASSERT_EQ(alex.status, 200);
  EXPECT_EQ(ids(app->accounts().All()), (std::vector<std::string>{steve, alex.body["id"]}));
  EXPECT_EQ(app->store().Get().Account, alex.body["id"].get<std::string>());

  // Two letters are below the minimum of three. The reply carries the message for the user as its
  // body, and the stored list stays as it was.
  auto bad = call("addOffline", {{"name", "ab"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "玩家名需为 3–16 位字母、数字或下划线");
  EXPECT_EQ(app->accounts().All().size(), 2u);

  auto selected = call("selectAccount", {{"id", steve}});
  EXPECT_EQ(selected.status, 200);
  EXPECT_TRUE(selected.body.is_null());
  EXPECT_EQ(app->store().Get().Account, steve);

  // Removing an unknown id changes nothing; removing the selected one clears
  // the selection.
  EXPECT_EQ(call("removeAccount", {{"id", "nobody"}}).status, 200);
  EXPECT_EQ(app->accounts().All().size(), 2u);
  EXPECT_EQ(app->store().Get().Account, steve);
  EXPECT_TRUE(call("removeAccount", {{"ID", steve}}).body.is_null());
  EXPECT_EQ(ids(app->accounts().All()), (std::vector<std::string>{alex.body["id"]}));
  EXPECT_EQ(app->store().Get().Account, "");

  // A selection is not checked against the stored accounts.
  call("selectAccount", {{"id", "someone-else"}});
  EXPECT_EQ(app->store().Get().Account, "someone-else");
}

TEST_F(AccountMethodsTest, MicrosoftSignInEndsInAnAccountEvent) {
  app->store().Update([](Config& c) { c.MSClientID = "  client-1\t"; });
  // The first poll is told to keep waiting and the second, with an empty error, is approved, so
  // the wait has to go round at least once.
  identity.configure([](fake::IdentitySettings& s) {
    s.pollErrors = {"authorization_pending", ""};
  });
  // The stream is connected before the sign-in starts; otherwise the event could be sent before
  // anyone was listening.
  EventStream events(port, token);
  ASSERT_TRUE(events.waitFor(": hi"));

  auto started = call("msLogin");
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.body,
            parseJSON(R"({"code":"QVTEST42","url":"https://www.microsoft.com/link"})"));
  EXPECT_EQ(openedPaths(), (std::vector<std::string>{"https://www.microsoft.com/link"}));

  ASSERT_TRUE(events.waitFor("\"type\":\"account\""));
  EXPECT_EQ(accountEvents(events), (std::vector<json>{parseJSON(R"({"ok":"Example"})")}));

  // The finished sign-in stores the account under its profile id, keeps the client id it was made
  // with and selects it.
  auto stored = app->accounts().Get("e7d501015f383003a85959995366a06a");
  ASSERT_TRUE(stored.second);
  EXPECT_EQ(stored.first.Type, "msa");
  EXPECT_EQ(stored.first.Token, "mc-access-token");
  EXPECT_EQ(stored.first.ClientID, "client-1");
  EXPECT_EQ(app->store().Get().Account, "e7d501015f383003a85959995366a06a");

  // Both the device code and the polls use the trimmed client id.
  EXPECT_EQ(fake::Identity::formFields(
                identity.requests(IdentityStep::DeviceCode).at(0).body)["client_id"],
            "client-1");
  for (const auto& poll : identity.requests(IdentityStep::Token)) {
    EXPECT_EQ(fake::Identity::formFields(poll.body)["client_id"], "client-1");
  }

  // No token in the events nor in clear in the account file.
  std::ifstream in(app->accounts().path());
  std::stringstream file;
  file << in.rdbuf();
  for (const std::string secret : {"mc-access-token", "ms-refresh-token"}) {
    EXPECT_EQ(events.text().find(secret), std::string::npos) << secret;
    EXPECT_EQ(file.str().find(secret), std::string::npos) << secret;
  }
  // Ends the app while the event stream is still in scope; TearDown would do so only after the
  // stream is gone. The second reset there then finds nothing to do.
  app.reset();
}

TEST_F(AccountMethodsTest, StoppedWaitsStaySilent) {
  app->store().Update([](Config& c) { c.MSClientID = "client-1"; });
  // The first two codes are never approved, the third at once.
  identity.configure([](fake::IdentitySettings& s) {
    // Codes are numbered by request, so the third msLogin below receives device-code-3. An empty
    // string means approval, and the first two waits can end only by being stopped.
    s.pollDecision = [](const std::string& code, int) {
      return code == "device-code-3" ? std::string() : std::string("authorization_pending");
    };
  });
  EventStream events(port, token);
  ASSERT_TRUE(events.waitFor(": hi"));

  ASSERT_EQ(call("msLogin").status, 200);
  ASSERT_EQ(call("msLogin").status, 200);        // replaces the first wait
  ASSERT_EQ(call("msCancel").status, 200);       // stops the second
  EXPECT_TRUE(call("msCancel").body.is_null());  // nothing pending: harmless
  ASSERT_EQ(call("msLogin").status, 200);

  // The stopped waits have ended before the next call returned, so anything
  // they had said would come before this.
  ASSERT_TRUE(events.waitFor("\"type\":\"account\""));
  // Comparing the full list shows that neither the replaced nor the cancelled wait sent an event,
  // not even an error.
  EXPECT_EQ(accountEvents(events), (std::vector<json>{parseJSON(R"({"ok":"Example"})")}));
  EXPECT_EQ(app->accounts().All().size(), 1u);
  app.reset();
}

TEST_F(AccountMethodsTest, FailuresOfTheSignIn) {
  // Without a client id nothing is asked.
  auto noClient = call("msLogin");
  EXPECT_EQ(noClient.status, 400);
  EXPECT_EQ(noClient.body, "请先在设置里填写 Azure 应用的客户端 ID");
  EXPECT_TRUE(identity.requests(IdentityStep::DeviceCode).empty());

  app->store().Update([](Config& c) { c.MSClientID = "client-1"; });
  // The fake now answers the device code request with a page in place of JSON but still with
  // status 200, which is why the message names HTTP 200. The failure comes in the reply itself,
  // and no link is opened.
  identity.breakStep(IdentityStep::DeviceCode, fake::Breakage::Html);
  auto refused = call("msLogin");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "微软登录初始化失败（HTTP 200），请检查客户端 ID");
  EXPECT_TRUE(openedPaths().empty());

  // A failure of the wait comes as an event; nothing is stored.
  identity.breakStep(IdentityStep::DeviceCode, fake::Breakage::None);
  // The sign-in gets as far as the game profile, where 404 means that the account does not own the
  // game. By then msLogin has already returned 200, so only the event can tell the user.
  identity.configure([](fake::IdentitySettings& s) { s.profileStatus = 404; });
  EventStream events(port, token);
  ASSERT_TRUE(events.waitFor(": hi"));
  ASSERT_EQ(call("msLogin").status, 200);
  ASSERT_TRUE(events.waitFor("\"type\":\"account\""));
  EXPECT_EQ(accountEvents(events),
            (std::vector<json>{json{{"error", "这个账户还没有购买 Minecraft: Java Edition"}}}));
  // Neither an account nor a selection may be left behind by a sign-in that failed late.
  EXPECT_TRUE(app->accounts().All().empty());
  EXPECT_EQ(app->store().Get().Account, "");
  app.reset();
}

TEST_F(AccountMethodsTest, ExpiredCodesAreReportedAsATimeout) {
  app->store().Update([](Config& c) { c.MSClientID = "client-1"; });
  // Codes that expire after a second: the wait's own deadline ends it.
  identity.configure([](fake::IdentitySettings& s) {
    // One second of real time, as the seam's clock is not sped up. Meanwhile the shortened sleeps
    // let the wait poll many times, and being told to keep waiting must not turn into an error of
    // its own.
    s.expiresIn = 1;
    s.pollErrors = {"authorization_pending"};
  });
  EventStream events(port, token);
  ASSERT_TRUE(events.waitFor(": hi"));
  ASSERT_EQ(call("msLogin").status, 200);
  ASSERT_TRUE(events.waitFor("\"type\":\"account\""));
  // The user is told of a timeout in the same form as any other failed sign-in: an "account" event
  // with an error text.
  EXPECT_EQ(accountEvents(events), (std::vector<json>{json{{"error", "登录超时"}}}));
  app.reset();
}

}  // namespace
}  // namespace qv
