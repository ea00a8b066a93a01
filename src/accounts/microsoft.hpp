#pragma once
// Microsoft sign-in: the device-code grant of the identity platform, then
// the Xbox Live chain (user token, XSTS token) to a Minecraft access token
// and the player's profile. Nothing here touches the account store; callers
// store what comes back.
//
// Tokens travel only in request bodies and headers. No message made here
// holds one, so errors can go to the page as they are.

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "accounts/account.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/http_client.hpp"

namespace qv {

// The identity platform's device-authorization answer.
struct DeviceCode {
  std::string UserCode;
  std::string DeviceCode;
  std::string VerificationURI;
  int64_t ExpiresIn = 0;  // seconds until both codes expire
  int64_t Interval = 0;   // seconds between polls; below 1 means 5
  std::string Message;    // the platform's own instruction text (unused)
};

// A token answer of the identity platform.
struct MSToken {
  std::string AccessToken;
  std::string RefreshToken;
  std::string Error;
};

// How a poll passes time. Tests hand in a clock that only moves when asked
// to wait, so the seconds-long poll intervals cost nothing there.
struct PollClock {
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> now;
  // Waits the duration or until the context ends; false when it ended first.
  std::function<bool(const Context&, Clock::duration)> sleep;
};
PollClock realPollClock();

// POST of URL-encoded fields. The answer is decoded as JSON into `out` (an
// empty object when it is not a JSON object) and its status returned; only
// a transport failure is an error.
Result<int> postForm(const Context& ctx, const std::string& url, const http::Headers& fields,
                     nlohmann::ordered_json& out);
// The same with a JSON body and JSON accepted; a non-empty bearer token goes
// into "Authorization".
Result<int> postJSON(const Context& ctx, const std::string& url,
                     const nlohmann::ordered_json& value, const std::string& bearer,
                     nlohmann::ordered_json& out);

// Asks for a device code. The client id must already be trimmed.
Result<DeviceCode> MSDeviceCode(const Context& ctx, const std::string& clientID);

// Polls until the user approved (the signed-in account), refused, the codes
// expired, or the context ended (its own error).
Result<Account> MSPoll(const Context& ctx, const std::string& clientID, const DeviceCode& code,
                       const PollClock& clock = realPollClock());

// Whether a Microsoft account must be signed in again before a launch: its
// access token has expired, or it is empty because its sealed form could no
// longer be read (the key was lost). Other accounts never expire.
bool signInExpired(const Account& account, int64_t nowUnix);

// Signs a stored Microsoft account in again from its refresh token, with the
// client id it was signed in with. On an error the caller keeps the account
// it already has.
Result<Account> MSRefresh(const Context& ctx, const Account& account);

// The Xbox Live chain and the profile for a Microsoft token answer.
Result<Account> minecraftLogin(const Context& ctx, const std::string& clientID,
                               const MSToken& token);

}  // namespace qv
