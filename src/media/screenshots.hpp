#pragma once
// The pictures the game saved in an instance's screenshots folder.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

struct Screenshot {
  std::string File;  // name inside the screenshots folder, as it is on disk
  int64_t Time = 0;  // modification time, Unix seconds

  bool operator==(const Screenshot&) const = default;
};

void to_json(nlohmann::ordered_json& out, const Screenshot& s);

// PNG and JPEG files of the run folder's screenshots folder, newest first, at
// most 120; an unreadable folder gives an empty list.
std::vector<Screenshot> ListScreenshots(const std::string& runDir);

// The path of one screenshot; a name that is not a single plain file name
// inside the folder is refused with "非法文件名".
Result<std::string> ScreenshotPath(const std::string& runDir, const std::string& name);

// Larger files are no screenshots the game wrote; they are not read.
constexpr int64_t kMaxScreenshotBytes = int64_t{64} << 20;

// The screenshot opened for reading: the name as ScreenshotPath takes it, then
// a regular file of at most kMaxScreenshotBytes that resolves inside the run
// folder (a link that leads out, a FIFO or a device is refused).
Result<fs::FileReader> openScreenshot(const std::string& runDir, const std::string& name);

}  // namespace qv
