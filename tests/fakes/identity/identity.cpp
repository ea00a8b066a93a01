/*
 * Answers a sign-in chain from one in-process server, each step accepting only what the step
 * before it gave out. A route set up by start() takes hold of the implementation and runs the
 * handler of its step. The handler goes through enter() first, which records the request, copies
 * the settings and may supply a broken answer, and then checks the request against that copy. Test
 * calls and handlers may overlap; they meet in Impl, under its mutex.
 */
#include "identity.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "core/endpoints.hpp"

namespace qv::fake {

using nlohmann::json;

namespace {

// The prefixes keep the hosts' paths apart on one server. start() and endpointsJSON() must use the
// same one for a host, or rewritten requests miss their route.
constexpr std::string_view kPrefixIdentity = "/identity";
constexpr std::string_view kPrefixXbox = "/xbl";
constexpr std::string_view kPrefixXsts = "/xsts";
constexpr std::string_view kPrefixMinecraft = "/mcs";

Reply jsonReply(int status, const json& body) {
  return Reply{status, {{"Content-Type", "application/json; charset=utf-8"}}, body.dump()};
}

Reply emptyReply(int status) { return Reply{status, {}, ""}; }

Reply brokenReply(Breakage how) {
  static const std::string page =
      "<!DOCTYPE html><html><head><title>Service Unavailable</title></head>"
      "<body><h1>Something went wrong</h1></body></html>";
  switch (how) {
    case Breakage::Garbage:
      return Reply{200, {{"Content-Type", "application/json"}}, "\x01\x02{\"Token\": tru"};
    case Breakage::Html:
      return Reply{200, {{"Content-Type", "text/html"}}, page};
    case Breakage::ServerError:
      return Reply{500, {{"Content-Type", "text/html"}}, page};
    case Breakage::None:
      // enter() handles None itself, so the 500 below the switch is not reached from there.
      break;
  }
  return emptyReply(500);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The negative value lets urlDecode() tell a bad digit from 0.
  return -1;
}

// Decodes "a%3Ab+c" to "a:b c". A percent sign without two hex digits after it, as in "%4" or
// "%zz", is kept as it stands.
std::string urlDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// With exceptions off, bad JSON gives a discarded value. It is not an object, so the lookups in
// the handlers find nothing and the step refuses the request.
json parseBody(const std::string& body) { return json::parse(body, nullptr, false); }

// A member two levels down, or null; never throws on an odd shape.
json nested(const json& doc, const char* outer, const char* inner) {
  if (!doc.is_object() || !doc.contains(outer)) return nullptr;
  const json& o = doc[outer];
  if (!o.is_object() || !o.contains(inner)) return nullptr;
  return o[inner];
}

}  // namespace

// Shared by the handlers and the test's calls. The settings, breakages, recorded requests, device
// codes and poll counts are used under mu; paths is filled by start().
struct Identity::Impl {
  Upstream server;
  mutable std::mutex mu;
  IdentitySettings settings;
  std::map<IdentityStep, Breakage> broken;
  std::map<IdentityStep, std::vector<Request>> seen;
  std::vector<std::string> codes;
  std::map<std::string, int> polls;
  std::map<IdentityStep, std::string> paths;

  // Records the request; returns the settings to answer with, or the broken
  // answer when the step is switched to one.
  std::optional<Reply> enter(IdentityStep step, const Request& req, IdentitySettings& out) {
    std::lock_guard lock(mu);
    // Recorded before the breakage check, so requests() also lists those that got a broken answer.
    seen[step].push_back(req);
    // The handler works on this copy after the lock is gone, so a configure() in the middle of a
    // request cannot mix old and new values in one answer.
    out = settings;
    auto it = broken.find(step);
    if (it != broken.end() && it->second != Breakage::None) return brokenReply(it->second);
    return std::nullopt;
  }

  Reply deviceCode(const Request& req) {
    IdentitySettings s;
    if (auto r = enter(IdentityStep::DeviceCode, req, s)) return *r;
    auto form = formFields(req.body);
    if (s.deviceCodeStatus != 200) {
      return jsonReply(s.deviceCodeStatus,
                       {{"error", "invalid_client"},
                        {"error_description", "AADSTS700016: Application not found."}});
    }
    std::string code;
    {
      // Numbering and storing share one lock; otherwise two requests at once could both become
      // "device-code-1".
      std::lock_guard lock(mu);
      code = "device-code-" + std::to_string(codes.size() + 1);
      codes.push_back(code);
    }
    json body = {
        {"user_code", s.userCode},
        {"device_code", code},
        {"verification_uri", s.verificationUri},
        {"expires_in", s.expiresIn},
        {"message", "To sign in, use a web browser to open the page " + s.verificationUri}};
    if (s.interval) body["interval"] = *s.interval;
    return jsonReply(200, body);
  }

  // Leaves the settings alone: after a refresh has handed out newRefreshToken, the accepted token
  // is still refreshToken until configure() changes it.
  Reply grant(const IdentitySettings& s, const std::string& refresh) {
    json body = {{"token_type", "bearer"},
                 {"scope", "XboxLive.signin XboxLive.offline_access"},
                 {"expires_in", 3600},
                 {"refresh_token", refresh}};
    if (!s.grantWithoutAccessToken) body["access_token"] = s.accessToken;
    return jsonReply(200, body);
  }

  Reply token(const Request& req) {
    IdentitySettings s;
    if (auto r = enter(IdentityStep::Token, req, s)) return *r;
    auto form = formFields(req.body);
    // Stays valid while later lookups add missing fields to the map, since std::map does not move
    // its elements. A missing grant type reads as empty and ends as unsupported.
    const std::string& grantType = form["grant_type"];
    if (grantType == "refresh_token") {
      if (form["refresh_token"] == s.refreshToken) return grant(s, s.newRefreshToken);
      return jsonReply(400,
                       {{"error", "invalid_grant"},
                        {"error_description",
                         "AADSTS70000: The provided value for 'refresh_token' is not valid."}});
    }
    if (grantType != "urn:ietf:params:oauth:grant-type:device_code") {
      return jsonReply(400, {{"error", "unsupported_grant_type"}});
    }
    const std::string& code = form["device_code"];
    int n;
    {
      std::lock_guard lock(mu);
      // Yields the count before this poll, so the first poll of a code is number 0.
      n = polls[code]++;
    }
    std::string error;
    if (s.pollDecision) {
      // Called without the lock, so the callback may itself use configure() or requests().
      error = s.pollDecision(code, n);
    } else if (!s.pollErrors.empty()) {
      // With {"authorization_pending", ""}, poll 0 takes entry 0 and is told to wait; polls 1, 2
      // and later are held at entry 1 and get the tokens. An empty list grants at once.
      error = s.pollErrors[std::min<size_t>(n, s.pollErrors.size() - 1)];
    }
    if (error.empty()) return grant(s, s.refreshToken);
    return jsonReply(400, {{"error", error},
                           {"error_description", "AADSTS70016: see error"},
                           {"error_codes", {70016}}});
  }

  Reply xboxUser(const Request& req) {
    IdentitySettings s;
    if (auto r = enter(IdentityStep::XboxUser, req, s)) return *r;
    json body = parseBody(req.body);
    // By default the ticket must read "d=ms-access-token". A missing member is null, which equals
    // no string, and is refused too.
    if (nested(body, "Properties", "RpsTicket") != "d=" + s.accessToken) {
      return emptyReply(400);
    }
    json xui = json::array();
    if (!s.noClaims) xui.push_back({{"uhs", s.userHash}});
    return jsonReply(200, {{"IssueInstant", "2026-01-01T00:00:00Z"},
                           {"NotAfter", "2026-01-15T00:00:00Z"},
                           {"Token", s.userToken},
                           {"DisplayClaims", {{"xui", xui}}}});
  }

  Reply xsts(const Request& req) {
    IdentitySettings s;
    if (auto r = enter(IdentityStep::Xsts, req, s)) return *r;
    json body = parseBody(req.body);
    json tokens = nested(body, "Properties", "UserTokens");
    // The order matters: size and first element are looked at only once the value is known to be
    // an array.
    if (!tokens.is_array() || tokens.size() != 1 || tokens[0] != s.userToken)
      return emptyReply(401);
    // Comes after the token check, so a test sees this code only if its chain passed on the right
    // user token.
    if (s.xerr != 0) {
      return jsonReply(401, {{"Identity", "0"},
                             {"XErr", s.xerr},
                             {"Message", ""},
                             {"Redirect", "https://start.ui.xboxlive.com/CreateAccount"}});
    }
    return jsonReply(200, {{"IssueInstant", "2026-01-01T00:00:00Z"},
                           {"NotAfter", "2026-01-02T00:00:00Z"},
                           {"Token", s.xstsToken},
                           {"DisplayClaims", {{"xui", {{{"uhs", s.userHash}}}}}}});
  }

  Reply mcLogin(const Request& req) {
    IdentitySettings s;
    if (auto r = enter(IdentityStep::McLogin, req, s)) return *r;
    // A configured refusal comes before the identity check and so answers even a wrong token.
    if (s.loginStatus == 403) {
      return jsonReply(
          403, {{"path", "/authentication/login_with_xbox"},
                {"errorMessage", "Invalid app registration, see https://aka.ms/AppRegInfo"}});
    }
    if (s.loginStatus != 200) return jsonReply(s.loginStatus, {{"error", "ServiceUnavailable"}});
    json body = parseBody(req.body);
    json identity =
        body.is_object() && body.contains("identityToken") ? body["identityToken"] : json();
    // By default "XBL3.0 x=uhs-4242;xsts-token". Hash and token must both match, and a missing
    // identityToken is null and fails.
    if (identity != "XBL3.0 x=" + s.userHash + ";" + s.xstsToken) {
      return jsonReply(401, {{"path", "/authentication/login_with_xbox"},
                             {"error", "UnauthorizedOperationException"}});
    }
    return jsonReply(200, {{"username", "5ab09702-cb3b-4b9d-824c-5af99de91a95"},
                           {"roles", json::array()},
                           {"access_token", s.mcToken},
                           {"token_type", "Bearer"},
                           {"expires_in", s.mcExpiresIn}});
  }

  bool bearerOK(const Request& req, const IdentitySettings& s) const {
    return req.header("authorization") == "Bearer " + s.mcToken;
  }

  Reply profile(const Request& req) {
    IdentitySettings s;
    if (auto r = enter(IdentityStep::Profile, req, s)) return *r;
    if (!bearerOK(req, s)) return emptyReply(401);
    if (s.profileStatus == 404) {
      return jsonReply(
          404,
          {{"path", "/minecraft/profile"},
           {"errorType", "NOT_FOUND"},
           {"error", "NOT_FOUND"},
           {"errorMessage", "The server has not found anything matching the request URI"},
           {"developerMessage", "The server has not found anything matching the request URI"}});
    }
    if (s.profileStatus != 200)
      return jsonReply(s.profileStatus, {{"error", "ServiceUnavailable"}});
    return jsonReply(200, {{"id", s.profileId},
                           {"name", s.profileName},
                           {"skins", json::array()},
                           {"capes", json::array()}});
  }

  Reply entitlements(const Request& req) {
    IdentitySettings s;
    if (auto r = enter(IdentityStep::Entitlements, req, s)) return *r;
    if (!bearerOK(req, s)) return emptyReply(401);
    json items = json::array();
    // Uses the profile's status, so both services agree: an account without a profile gets a 200
    // with an empty item list.
    if (s.profileStatus != 404) {
      for (const char* name : {"product_minecraft", "game_minecraft"})
        items.push_back({{"name", name}});
    }
    return jsonReply(
        200, {{"items", items}, {"signature", "eyJhbGciOiJSUzI1NiJ9.e30.c2ln"}, {"keyId", "1"}});
  }
};

Identity::Identity() : impl_(std::make_shared<Impl>()) {}
// Stopped explicitly, because a handler still running may hold the implementation and keep it
// alive beyond this destructor.
Identity::~Identity() { impl_->server.stop(); }

Status Identity::start() {
  // The handlers hold the implementation weakly: the server may still finish
  // an answer while the fake goes away.
  std::weak_ptr<Impl> weak = impl_;
  // Registers a handler under prefix plus path and notes the full path, by which fault() later
  // finds the step.
  auto route = [&](IdentityStep step, std::string_view prefix, std::string_view path,
                   Reply (Impl::*fn)(const Request&)) {
    std::string full = std::string(prefix) + std::string(path);
    impl_->paths[step] = full;
    impl_->server.handle(full, [weak, fn](const Request& req) {
      auto impl = weak.lock();
      if (!impl) return emptyReply(503);
      return ((*impl).*fn)(req);
    });
  };
  route(IdentityStep::DeviceCode, kPrefixIdentity, "/consumers/oauth2/v2.0/devicecode",
        &Impl::deviceCode);
  route(IdentityStep::Token, kPrefixIdentity, "/consumers/oauth2/v2.0/token", &Impl::token);
  route(IdentityStep::XboxUser, kPrefixXbox, "/user/authenticate", &Impl::xboxUser);
  route(IdentityStep::Xsts, kPrefixXsts, "/xsts/authorize", &Impl::xsts);
  route(IdentityStep::McLogin, kPrefixMinecraft, "/authentication/login_with_xbox", &Impl::mcLogin);
  route(IdentityStep::Profile, kPrefixMinecraft, "/minecraft/profile", &Impl::profile);
  route(IdentityStep::Entitlements, kPrefixMinecraft, "/entitlements/mcstore", &Impl::entitlements);
  return impl_->server.start(0);
}

// Four rows cover the seven steps: device code and token share a host, as do login, profile and
// entitlements.
std::string Identity::endpointsJSON() const {
  auto row = [&](dl::Endpoint e, std::string_view prefix) {
    return std::pair{std::string(dl::base(e)) + "/", impl_->server.url(prefix) + "/"};
  };
  json rules = json::object();
  for (auto [from, to] :
       {row(dl::Endpoint::MSIdentity, kPrefixIdentity),
        row(dl::Endpoint::XboxUserAuth, kPrefixXbox), row(dl::Endpoint::XboxXSTS, kPrefixXsts),
        row(dl::Endpoint::MinecraftServices, kPrefixMinecraft)}) {
    rules[from] = to;
  }
  return rules.dump();
}

void Identity::configure(const std::function<void(IdentitySettings&)>& change) {
  std::lock_guard lock(impl_->mu);
  // Runs under the mutex, so the callback must not call other members that lock it, such as
  // requests(); that would deadlock.
  change(impl_->settings);
}

void Identity::breakStep(IdentityStep step, Breakage how) {
  std::lock_guard lock(impl_->mu);
  impl_->broken[step] = how;
}

// Needs start() to have run, since the step has no path before that.
void Identity::fault(IdentityStep step, Fault f) {
  std::string path;
  {
    std::lock_guard lock(impl_->mu);
    path = impl_->paths[step];
  }
  impl_->server.fault(path, f);
}

std::vector<Request> Identity::requests(IdentityStep step) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->seen.find(step);
  return it == impl_->seen.end() ? std::vector<Request>{} : it->second;
}

std::vector<std::string> Identity::deviceCodes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->codes;
}

// Splits before decoding, so an encoded "%26" or "%3D" stays inside its value. "a=1&b" gives a as
// "1" and b as empty; of a repeated name the last value wins.
std::map<std::string, std::string> Identity::formFields(std::string_view body) {
  std::map<std::string, std::string> out;
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    size_t eq = pair.find('=');
    out[urlDecode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : urlDecode(pair.substr(eq + 1));
    // Without this, npos + 1 would wrap to 0, nothing would be removed and the loop would not end.
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace qv::fake
