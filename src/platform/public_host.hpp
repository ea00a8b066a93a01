#pragma once
// Whether a host named by outside data (a modpack's download list, a redirect
// of one of its downloads) is out on the internet rather than on this
// machine or its local network, where a request from the launcher could
// reach services that trust it.

#include <string_view>

namespace qv::platform {

// The host as the URL parser hands it out: a name, a dotted IPv4 address (the
// parser turns "127.1" and "0x7f.1" into that form) or an IPv6 address in
// brackets. False for "localhost" and names under it, for addresses in the
// unspecified, loopback, private, shared (carrier NAT) and link-local ranges
// of IPv4 and IPv6 (IPv4 also when mapped, compatible or NAT64-embedded in
// IPv6), and for a name whose last label is numeric without being a plain
// dotted quad (some parser could still read it as an address).
bool isPublicHost(std::string_view host);

}  // namespace qv::platform
