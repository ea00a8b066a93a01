/*
 * Makes the Windows table the host's in builds that include it.
 */
#include "platform/host_facts.hpp"

namespace qv::platform {
const HostFacts& host() { return windowsFacts(); }
}  // namespace qv::platform
