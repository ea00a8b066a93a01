// FIXME: a named mutex and a window message are the Windows means; until
// they exist the data folder's lock decides alone.

#include "window/app_claim.hpp"

namespace qv::window {

std::unique_ptr<AppClaim> AppClaim::claim(const std::string&) { return nullptr; }

}  // namespace qv::window
