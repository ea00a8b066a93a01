#pragma once
// Whether the web engine can draw with a GPU at all.

#include <string>

namespace qv::window {

// True when `driDir` (the kernel's DRM device folder, "/dev/dri") holds a
// render node ("renderD128" and so on). Without one, GL is software only.
bool hasGpuRenderNode(const std::string& driDir);

}  // namespace qv::window
