#pragma once
// Pieces shared by the picture methods and the picture endpoints.

#include <string>

#include "core/error.hpp"

namespace httplib {
class Server;
}

namespace qv {

class App;

// The save folder a cover kind addresses: "" for "inst" (whatever world says),
// world for "world"; "缺少存档" for "world" without one, "未知类型" otherwise.
Result<std::string> coverWorld(const std::string& kind, const std::string& world);

// /api/cover, /api/coverupload, /api/shot and /api/img. Registered before the
// RPC catch-all so these exact paths win over it.
void addPictureEndpoints(httplib::Server& server, App& app);

}  // namespace qv
