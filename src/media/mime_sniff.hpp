#pragma once
// Telling the type of a resource from its first bytes the way browsers do
// when a server does not say (the WHATWG rules for an unknown type, with
// scriptable types recognised), so proxied pictures are labelled by what
// they are rather than by a name someone chose.

#include <string>
#include <string_view>

namespace qv {

// "image/png", "text/html", "application/zip", ...; "text/plain" for data
// without binary bytes and "application/octet-stream" for anything else.
// Only the first 1445 bytes are looked at.
std::string sniffMimeType(std::string_view bytes);

}  // namespace qv
