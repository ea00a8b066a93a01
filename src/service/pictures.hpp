#pragma once
// Pieces shared by the picture methods and the picture endpoints.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "service/http_message.hpp"

namespace qv {

class App;

// The save folder a cover kind addresses: "" for "inst" (whatever world says),
// world for "world"; "缺少存档" for "world" without one, "未知类型" otherwise.
Result<std::string> coverWorld(const std::string& kind, const std::string& world);

// Where the screenshot /api/shot serves lies: "无效实例" or "非法文件名"
// unless the instance exists and the screenshot's name is a single name.
struct ScreenshotRef {
  std::string runDir;
  std::string name;
};
Result<ScreenshotRef> checkedScreenshot(App& app, std::string_view instance, std::string_view file);

// Whether a range request's If-Range validator still names the file as it
// is, so the range may be served: only our exact Last-Modified date, and only
// once it is a strong validator (the file not written within the last
// second). Entity tags never match: we send none.
bool ifRangeHolds(std::string_view validator, int64_t modifiedNs, int64_t nowNs);

// /api/cover, /api/coverupload (a cover of at most 25 MiB), /api/shot and
// /api/img.
std::vector<Endpoint> pictureEndpoints(App& app);

}  // namespace qv
