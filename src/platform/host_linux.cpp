/*
 * Makes the Linux table the host's in builds that include it.
 */
#include "platform/host_facts.hpp"

namespace qv::platform {
const HostFacts& host() { return linuxFacts(); }
}  // namespace qv::platform
