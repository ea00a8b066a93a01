#pragma once
// The account methods with their outside effects replaceable: tests hand the
// service seams that open nothing and poll without waiting.

#include <functional>
#include <string>

#include "accounts/microsoft.hpp"
#include "core/error.hpp"
#include "service/app.hpp"

namespace qv {

struct AccountSeams {
  // Shows the verification page; the platform's opener when empty.
  std::function<Status(const std::string&)> openPath;
  // Time as the sign-in wait sees it; the real clock when empty.
  PollClock pollClock;
};

// addOffline, msLogin, msCancel, selectAccount, removeAccount
RouteTable accountMethods(App& app, AccountSeams seams);

}  // namespace qv
