#include "window/navigation_rule.hpp"

#include "window/pane_rules.hpp"

namespace qv::window {

MainNavigation mainViewNavigation(std::string_view url, std::string_view trustedOrigin,
                                  bool userGesture) {
  std::string origin = originOf(url);
  if (!origin.empty() && origin == trustedOrigin) return MainNavigation::Stay;
  // The opener takes only https addresses (see platform/shell_open.hpp), so
  // plain http, files and other schemes stay refused here as well.
  if (userGesture && origin.starts_with("https://")) return MainNavigation::OpenOutside;
  return MainNavigation::Refuse;
}

}  // namespace qv::window
