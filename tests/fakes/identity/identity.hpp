#pragma once
// Loopback stand-ins for the sign-in services: the identity platform's
// device-code and token endpoints, the Xbox Live user and XSTS services and
// the Minecraft services (login with Xbox, entitlements, profile). One
// in-process server on 127.0.0.1 serves all of them under its own path
// prefixes; endpointsJSON() gives the QUILLAVEN_ENDPOINTS rewrite that sends
// the real hosts there.
//
// The fake checks what each step receives the way the real services would
// (the ticket carries the Microsoft token, XSTS gets the user token, login
// gets "XBL3.0 x=<uhs>;<xsts>", the profile needs the bearer token) and
// refuses a wrong one without a token, so a mis-wired chain fails visibly.
// Every step can be switched to each of its error answers or to a broken
// answer (garbage, an HTML page, a 500).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "upstream.hpp"

namespace qv::fake {

enum class IdentityStep { DeviceCode, Token, XboxUser, Xsts, McLogin, Profile, Entitlements };

// Replaces a step's real answer.
enum class Breakage {
  None,
  Garbage,      // 200 with bytes that are not JSON
  Html,         // 200 with an HTML page
  ServerError,  // 500 with an HTML page
};

struct IdentitySettings {
  // Device code.
  std::string userCode = "QVTEST42";
  std::string verificationUri = "https://www.microsoft.com/link";
  int64_t expiresIn = 900;
  std::optional<int64_t> interval = 5;  // nullopt: the member is left out
  int deviceCodeStatus = 200;           // another status answers an error object

  // Polls with a device code: the "error" of each answer in turn, the last
  // one repeating; "" grants the tokens. pollDecision, when set, decides
  // instead, from the device code and the 0-based poll number of that code.
  std::vector<std::string> pollErrors{""};
  std::function<std::string(const std::string& deviceCode, int poll)> pollDecision;
  bool grantWithoutAccessToken = false;  // a granting answer without "access_token"

  // Tokens of the identity platform. A refresh with `refreshToken` is granted
  // new tokens (`newRefreshToken`); any other gets "invalid_grant".
  std::string accessToken = "ms-access-token";
  std::string refreshToken = "ms-refresh-token";
  std::string newRefreshToken = "ms-refresh-token-2";

  // Xbox Live.
  std::string userToken = "xbl-user-token";
  std::string userHash = "uhs-4242";
  bool noClaims = false;  // the user token answer has an empty "xui"
  long long xerr = 0;     // non-zero: XSTS refuses with this code
  std::string xstsToken = "xsts-token";

  // Minecraft services.
  int loginStatus = 200;  // 403 and others answer an error object
  std::string mcToken = "mc-access-token";
  int64_t mcExpiresIn = 86400;
  int profileStatus = 200;  // 404: the account owns no game
  std::string profileId = "e7d501015f383003a85959995366a06a";
  std::string profileName = "Example";
};

class Identity {
 public:
  Identity();
  ~Identity();
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  Status start();
  // The rewrite from the real hosts to this server, as JSON text.
  std::string endpointsJSON() const;

  // Safe to call while requests run.
  void configure(const std::function<void(IdentitySettings&)>& change);
  void breakStep(IdentityStep step, Breakage how);
  // A transport-level fault on a step (a dropped connection, a delay).
  void fault(IdentityStep step, Fault f);

  // Requests seen by a step, in arrival order.
  std::vector<Request> requests(IdentityStep step) const;
  // Device codes handed out so far, in order.
  std::vector<std::string> deviceCodes() const;

  // The fields of a URL-encoded form body.
  static std::map<std::string, std::string> formFields(std::string_view body);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv::fake
