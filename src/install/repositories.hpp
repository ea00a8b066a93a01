#pragma once
// Maven Central, the last alternate for libraries that name only Maven
// coordinates. FIXME: belongs in the download endpoints table once that has a
// row for it.

namespace qv {

inline constexpr const char* kMavenCentralRoot = "https://repo1.maven.org/maven2/";

}  // namespace qv
