#pragma once
// Importing a modpack file the user dropped on the page: the body of a POST to
// /api/upload is stored in the game folder's .quillaven-tmp and installed as a
// new instance by a background task, which removes the file when it ends.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace qv {

class App;

// Bodies beyond this are cut: the rest is not stored, and the import then
// fails as a broken pack.
inline constexpr int64_t kMaxUpload = 2147483648;  // 2 GiB

// Hands the body to `take` piece by piece; `take` returns false to stop early.
using BodyReader = std::function<bool(const std::function<bool(std::string_view)>& take)>;

// Copies at most `cap` bytes of the body into a new file "import-<n>.mrpack"
// in `dir` (created 0755) and returns its path. The file is removed when the
// copy fails.
Result<std::string> storeUpload(const std::string& dir, const BodyReader& body, int64_t cap);

// The display name of a dropped file: its name without a trailing ".mrpack"
// (exact letters).
std::string uploadDisplayName(std::string_view name);

// The endpoint, for the HTTP server: 403 "forbidden" without the token or for
// another method, 500 with the error text when the file cannot be stored, 400
// with the busy message (and no file left) when a task runs, else 200.
void serveUpload(App& app, bool authed, const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader);

// The import task's work (also used by tests): installs the pack as a new
// instance, selects it and completes its game files.
Status importPack(App& app, const Context& ctx, const std::string& file, const std::string& name,
                  int threads);

}  // namespace qv
