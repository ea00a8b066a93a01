/*
 * Lists the pictures in a run folder's screenshots folder and opens one by name. Names from
 * ListScreenshots are what callers can hand back to openScreenshot, which first has ScreenshotPath
 * check the name and then opens the file through a RootedDir on the run folder.
 */
#include "media/screenshots.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/json_text.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "files/routines.hpp"
#include "platform/fs_path.hpp"

namespace qv {
namespace {

constexpr size_t kMaxListed = 120;

bool isPicture(std::string name) {
  name = text::asciiLower(std::move(name));
  return name.ends_with(".png") || name.ends_with(".jpg") || name.ends_with(".jpeg");
}

}  // namespace

void to_json(json& out, const Screenshot& s) { out = json{{"file", s.File}, {"time", s.Time}}; }

std::vector<Screenshot> ListScreenshots(const std::string& runDir) {
  // Keeps the full nanosecond time beside the entry, whose own time is cut to seconds, so two
  // shots taken within one second still sort by age.
  struct Found {
    Screenshot shot;
    int64_t mtimeNs;
  };
  std::vector<Found> found;
  auto root = fs::RootedDir::open(runDir);
  if (!root) return {};
  // Links that lead out of the run folder are not listed.
  for (auto& e : root->list("screenshots")) {
    if (e.type != fs::EntryType::File || !isPicture(e.name)) continue;
    found.push_back({{std::move(e.name), e.mtimeNs / 1000000000}, e.mtimeNs});
  }
  // Newest first; equal times in name order so the list does not shuffle between calls.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.mtimeNs != b.mtimeNs ? a.mtimeNs > b.mtimeNs : a.shot.File < b.shot.File;
  });
  // Cut only after sorting, so the entries dropped are the oldest.
  if (found.size() > kMaxListed) found.resize(kMaxListed);
  std::vector<Screenshot> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.shot));
  return out;
}

Result<std::string> ScreenshotPath(const std::string& runDir, const std::string& name) {
  // The explicit length 3 puts the NUL into the searched set; a plain literal would end before it.
  // The root name test refuses drive forms such as "C:a.png" on Windows, which contain no
  // separator.
  if (name.empty() || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
      fs::toPath(name).has_root_name()) {
    return fail("非法文件名");
  }
  auto joined = within(path::join(runDir, "screenshots"), name);
  if (!joined) return fail("非法文件名");
  return *joined;
}

Result<fs::FileReader> openScreenshot(const std::string& runDir, const std::string& name) {
  // Only the check matters here; the returned path is dropped and the file is opened relative to
  // the root instead.
  QV_TRY(ScreenshotPath(runDir, name));
  fs::RootedDir root = QV_TRY(fs::RootedDir::open(runDir));
  return root.openFile("screenshots/" + name, kMaxScreenshotBytes);
}

}  // namespace qv
