/*
 * Signs a player in with a Microsoft account through a device code and turns the resulting token
 * into a Minecraft account. MSDeviceCode obtains the code, MSPoll waits for the player's approval,
 * and MSRefresh trades a stored refresh token for a new one. The last two both end in
 * minecraftLogin, which runs Xbox Live, XSTS, Minecraft services and the profile request in that
 * order, since each step needs a token from an earlier one. Nothing is remembered between calls;
 * the caller carries the code and the account. Members that cannot be read come out empty or zero,
 * so steps judge success largely by whether the needed field arrived.
 */
#include "accounts/microsoft.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "core/endpoints.hpp"
#include "core/json_text.hpp"

namespace qv {

namespace {

constexpr std::string_view kScope = "XboxLive.signin offline_access";
constexpr std::string_view kDeviceCodePath = "/consumers/oauth2/v2.0/devicecode";
constexpr std::string_view kTokenPath = "/consumers/oauth2/v2.0/token";
constexpr int64_t kDefaultInterval = 5;
// Added at each slow_down answer, so a 5 second interval becomes 10, then 15.
constexpr int64_t kSlowDownStep = 5;
// Seconds, so that a nonsense answer cannot overflow a clock duration.
constexpr int64_t kLongestWait = int64_t{1} << 31;
// The access token counts as expired this much before it really does.
constexpr int64_t kExpiryMargin = 300;

constexpr long long kXErrNoXboxProfile = 2148916233LL;
constexpr long long kXErrRegionBlocked = 2148916235LL;
constexpr long long kXErrChildAccount = 2148916238LL;

// Decodes a body the way every answer here is read: anything but a JSON
// object leaves the target empty.
json decodeObject(const std::string& body) {
  json doc = parseJSON(body);
  if (!doc.is_object()) return json::object();
  return doc;
}

// Fails only when the request itself fails, and then leaves out untouched. An HTTP error status is
// returned as a value with its body decoded, because the token endpoint reports states such as
// authorization_pending in the body of an error response.
Result<int> sendAndDecode(const Context& ctx, const http::Request& req, json& out) {
  auto res = http::client().send(ctx, req);
  if (!res) return fail(std::move(res).error());
  out = decodeObject(res->body);
  return res->status;
}

std::string str(const json& doc, std::string_view key) {
  std::string out;
  (void)readString(doc, key, out);
  return out;
}

// An unreadable member gives 0, so callers cannot tell it from a real zero. The XSTS step relies
// on this: no XErr reads as no error.
long long integer(const json& doc, std::string_view key) {
  long long out = 0;
  (void)readInt(doc, key, out);
  return out;
}

// The limit of 2^31 seconds is about 2.1e18 nanoseconds, which still fits a signed 64-bit count
// (about 9.2e18). Negative values survive down to the same limit, so a negative lifetime puts the
// deadline in the past.
int64_t clampSeconds(int64_t s) { return std::clamp<int64_t>(s, -kLongestWait, kLongestWait); }

MSToken readToken(const json& doc) {
  return MSToken{str(doc, "access_token"), str(doc, "refresh_token"), str(doc, "error")};
}

std::string tokenURL() { return dl::url(dl::Endpoint::MSIdentity, kTokenPath); }

}  // namespace

// Time and sleeping are passed as functions so MSPoll can run on any clock its caller supplies.
// The sleep receives the context, and MSPoll gives up when it returns false.
PollClock realPollClock() {
  return PollClock{
      [] { return PollClock::Clock::now(); },
      [](const Context& ctx, PollClock::Clock::duration d) { return ctx.sleepFor(d); },
  };
}

Result<int> postForm(const Context& ctx, const std::string& url, const http::Headers& fields,
                     json& out) {
  return sendAndDecode(ctx, http::Request::postForm(url, fields), out);
}

Result<int> postJSON(const Context& ctx, const std::string& url, const json& value,
                     const std::string& bearer, json& out) {
  auto req = http::Request::postJSON(url, encodeJSON(value));
  // The Xbox requests pass an empty bearer and get no header, as their credentials travel in the
  // JSON body.
  if (!bearer.empty()) req.header("Authorization", "Bearer " + bearer);
  return sendAndDecode(ctx, req, out);
}

Result<DeviceCode> MSDeviceCode(const Context& ctx, const std::string& clientID) {
  if (clientID.empty()) return fail("请先在设置里填写 Azure 应用的客户端 ID");
  json doc;
  int status = QV_TRY(postForm(ctx, dl::url(dl::Endpoint::MSIdentity, kDeviceCodePath),
                               {{"client_id", clientID}, {"scope", std::string(kScope)}}, doc));
  DeviceCode dc;
  dc.UserCode = str(doc, "user_code");
  dc.DeviceCode = str(doc, "device_code");
  dc.VerificationURI = str(doc, "verification_uri");
  dc.ExpiresIn = clampSeconds(integer(doc, "expires_in"));
  dc.Interval = clampSeconds(integer(doc, "interval"));
  dc.Message = str(doc, "message");
  // Both tests are needed: a 200 answer with an HTML page decodes to an empty object and so has no
  // device code.
  if (status != 200 || dc.DeviceCode.empty()) {
    return fail(Error::httpStatus(
        status, fmt::format("微软登录初始化失败（HTTP {}），请检查客户端 ID", status)));
  }
  // A missing interval was read as 0 and becomes 5 here, as does a negative one.
  if (dc.Interval < 1) dc.Interval = kDefaultInterval;
  return dc;
}

Result<Account> MSPoll(const Context& ctx, const std::string& clientID, const DeviceCode& code,
                       const PollClock& clock) {
  using std::chrono::seconds;
  // The deadline is fixed on entry and slow_down does not extend it. With a lifetime of 900 and an
  // interval of 5 there is room for about 180 polls, fewer when requests take time.
  const auto deadline = clock.now() + seconds(clampSeconds(code.ExpiresIn));
  // Callers normally pass what MSDeviceCode returned, where this already
  // holds; a zero interval here would poll without pause.
  int64_t interval = code.Interval < 1 ? kDefaultInterval : clampSeconds(code.Interval);
  const http::Headers fields{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                             {"client_id", clientID},
                             {"device_code", code.DeviceCode}};
  for (;;) {
    // Checked before the sleep, so the last poll can fall up to one interval after the deadline.
    if (clock.now() > deadline) return fail("登录超时");
    if (!clock.sleep(ctx, seconds(interval))) {
      if (auto e = ctx.err()) return fail(*e);
      return fail(Error::cancelled());
    }
    json doc;
    auto status = postForm(ctx, tokenURL(), fields, doc);
    if (!status) {
      // The context's end is the caller's business; any other transport
      // failure is retried at the same pace until the deadline.
      if (auto e = ctx.err()) return fail(*e);
      continue;
    }
    // An answer that is not the platform's JSON (an HTML page of a proxy, a
    // server error) decides nothing: it is never an approval, so poll again.
    if (*status >= 500 || doc.empty()) continue;
    MSToken token = readToken(doc);
    // An answer without an error counts as the approval. The test for an empty document must
    // therefore stay ahead of this line, or a proxy's page would pass for a sign-in.
    if (token.Error.empty()) return minecraftLogin(ctx, clientID, token);
    if (token.Error == "authorization_pending") continue;
    if (token.Error == "slow_down") {
      // The longer interval holds for all later polls, and the cap keeps it convertible to a clock
      // duration.
      interval = std::min(interval + kSlowDownStep, kLongestWait);
      continue;
    }
    if (token.Error == "expired_token") return fail("登录码已过期，请重试");
    if (token.Error == "authorization_declined") return fail("你取消了授权");
    return fail(fmt::format("微软登录失败：{}", token.Error));
  }
}

// Expires already lies kExpiryMargin before the real end, so it is compared with the time
// directly: a token valid until 10000 is stored with 9700 and counts as expired from 9701. An
// empty token also needs a new sign-in, for example when it could not be protected on saving.
// Offline accounts never expire.
bool signInExpired(const Account& account, int64_t nowUnix) {
  return account.Type == "msa" && (account.Token.empty() || account.Expires < nowUnix);
}

Result<Account> MSRefresh(const Context& ctx, const Account& account) {
  json doc;
  QV_TRY(postForm(ctx, tokenURL(),
                  {{"grant_type", "refresh_token"},
                   {"client_id", account.ClientID},
                   {"refresh_token", account.Refresh},
                   {"scope", std::string(kScope)}},
                  doc));
  MSToken token = readToken(doc);
  // The HTTP status is not consulted: a refused refresh is recognised by its lack of an access
  // token. The account passed in stays unchanged, and storing the returned one is left to the
  // caller.
  if (token.AccessToken.empty()) return fail("登录已失效，请重新登录微软账户");
  return minecraftLogin(ctx, account.ClientID, token);
}

Result<Account> minecraftLogin(const Context& ctx, const std::string& clientID,
                               const MSToken& msToken) {
  const auto& names = dl::xboxNames();

  // Xbox Live user token.
  std::string userToken, userHash;
  {
    json body = {{"Properties",
                  {{"AuthMethod", "RPS"},
                   {"SiteName", std::string(names.siteName)},
                   {"RpsTicket", "d=" + msToken.AccessToken}}},
                 {"RelyingParty", std::string(names.xboxRelyingParty)},
                 {"TokenType", "JWT"}};
    json doc;
    auto status =
        postJSON(ctx, dl::url(dl::Endpoint::XboxUserAuth, "/user/authenticate"), body, "", doc);
    if (status) {
      // Only the first claim counts; without any the token is of no use.
      const json* claims = findMember(doc, "DisplayClaims");
      const json* xui = claims ? findMember(*claims, "xui") : nullptr;
      // front() on an empty array is undefined, so the size is tested first. The token is taken
      // only together with a claim, because the claim's user hash is needed again for the
      // Minecraft identity token.
      if (xui && xui->is_array() && !xui->empty()) {
        userToken = str(doc, "Token");
        userHash = str(xui->front(), "uhs");
      }
    }
    if (userToken.empty()) {
      // Keep a transport failure in the chain so a cancellation stays
      // recognisable behind the message.
      if (!status)
        return fail(Error::wrapSilently("Xbox Live 验证失败", std::move(status).error()));
      return fail("Xbox Live 验证失败");
    }
  }

  // XSTS token for Minecraft services.
  std::string xstsToken;
  {
    json body = {
        {"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", json::array({userToken})}}},
        {"RelyingParty", std::string(names.minecraftRelyingParty)},
        {"TokenType", "JWT"}};
    json doc;
    QV_TRY(postJSON(ctx, dl::url(dl::Endpoint::XboxXSTS, "/xsts/authorize"), body, "", doc));
    // The outcome is read from XErr, not from the HTTP status. Known codes get a message the
    // player can act on, and any other nonzero code is shown as a number.
    long long xerr = integer(doc, "XErr");
    switch (xerr) {
      case 0:
        break;
      case kXErrNoXboxProfile:
        return fail(fmt::format("该微软账户还没有 Xbox 档案，请先登录一次 {}", names.webSite));
      case kXErrRegionBlocked:
        return fail("Xbox Live 在你所在的地区不可用");
      case kXErrChildAccount:
        return fail("未成年账户需要家长把它加入家庭组");
      default:
        return fail(fmt::format("XSTS 验证失败（{}）", xerr));
    }
    xstsToken = str(doc, "Token");
  }

  // Minecraft access token.
  std::string mcToken;
  int64_t expiresIn = 0;
  {
    // Joins the hash from the first step with the token from the second: hash 123 and token abc
    // give "XBL3.0 x=123;abc".
    json body = {{"identityToken", "XBL3.0 x=" + userHash + ";" + xstsToken}};
    json doc;
    auto status =
        postJSON(ctx, dl::url(dl::Endpoint::MinecraftServices, "/authentication/login_with_xbox"),
                 body, "", doc);
    if (status) {
      mcToken = str(doc, "access_token");
      expiresIn = clampSeconds(integer(doc, "expires_in"));
    }
    if (mcToken.empty()) {
      // Without an answer the code is 0, so the text says HTTP 0 and the transport failure is
      // wrapped behind it.
      int code = status ? *status : 0;
      std::string text = code == 403
                             ? std::string("此客户端 ID 尚未获得 Mojang 的 Minecraft API 授权")
                             : fmt::format("Minecraft 登录失败（HTTP {}）", code);
      if (!status) return fail(Error::wrapSilently(std::move(text), std::move(status).error()));
      return fail(Error::httpStatus(code, std::move(text)));
    }
  }

  // The player's profile.
  Account account;
  {
    auto req = http::Request::get(dl::url(dl::Endpoint::MinecraftServices, "/minecraft/profile"));
    req.header("Authorization", "Bearer " + mcToken);
    auto res = QV_TRY(http::client().send(ctx, req));
    // Tested before the body is read so that a missing game licence gets its own message. Other
    // failures surface below as an empty id.
    if (res.status == 404)
      return fail(Error::httpStatus(404, "这个账户还没有购买 Minecraft: Java Edition"));
    json doc = decodeObject(res.body);
    account.ID = str(doc, "id");
    account.Name = str(doc, "name");
    if (account.ID.empty()) return fail("读取玩家档案失败");
  }

  account.Type = "msa";
  account.Token = mcToken;
  // The refresh token is Microsoft's, while Token above is Minecraft's. MSRefresh sends it
  // together with the client id stored below, so the two must be kept as a pair.
  account.Refresh = msToken.RefreshToken;
  // At time 1000000 with a lifetime of 86400 this gives 1086100. A missing lifetime gives 300
  // seconds ago, so the account counts as expired at once.
  account.Expires = static_cast<int64_t>(std::time(nullptr)) + expiresIn - kExpiryMargin;
  account.ClientID = clientID;
  return account;
}

}  // namespace qv
