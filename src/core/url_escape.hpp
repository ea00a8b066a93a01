#pragma once
// Putting outside text into a URL path without letting it change the path.

#include <string>
#include <string_view>

namespace qv {

// Percent-encodes every byte except the unreserved characters (letters,
// digits, "-", ".", "_", "~"), so the text stays one path segment: "/", "?",
// "#", "+", blanks and ".." tricks cannot reach the server as structure.
// "." and ".." themselves are encoded as well, since servers clean them away.
std::string escapePathSegment(std::string_view text);

}  // namespace qv
