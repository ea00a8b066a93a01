#pragma once
// Where the main view may go. It shows the service's own page and nothing
// else: a link or script that would lead it to another address must not turn
// the launcher's window into a browser (nor hand that page the window's
// bridges). Web addresses the player clicked open in the system browser;
// everything else is refused.

#include <string_view>

namespace qv::window {

enum class MainNavigation {
  Stay,         // the service's own origin: load it in the view
  OpenOutside,  // an https address the player followed: the system browser opens it
  Refuse,       // anything else: ignored
};

// `trustedOrigin` is the service's origin ("http://127.0.0.1:PORT");
// `userGesture` tells whether the player's click or key led there. Without a
// gesture nothing is opened outside, so a page cannot start a browser by itself.
MainNavigation mainViewNavigation(std::string_view url, std::string_view trustedOrigin,
                                  bool userGesture);

}  // namespace qv::window
