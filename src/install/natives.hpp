#pragma once
// Unpacking the native libraries of a launch into one flat folder.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "install/library_files.hpp"

namespace qv {

// Creates `target` (the only failure reported) and unpacks every native
// library file (.dll, .so, .dylib, .jnilib) of the jars into it, flattened to
// its base name. A file of the right size already there is left alone; a
// missing or broken jar is skipped.
Status extractNatives(const std::vector<NativeLib>& libs, const std::string& target);

}  // namespace qv
