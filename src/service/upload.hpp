#pragma once
// Importing a modpack file the user dropped on the page: the body of a POST to
// /api/upload is stored in the game folder's .quillaven-tmp and installed as a
// new instance by a background task, which removes the file when it ends.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/fs.hpp"
#include "platform/rooted_dir.hpp"
#include "service/http_message.hpp"

namespace qv {

class App;

// Bodies beyond this are cut: the rest is not stored, and the import then
// fails as a broken pack. A body that announces more than this and a little
// over is refused (413) before any of it is read.
inline constexpr int64_t kMaxUpload = 2147483648;  // 2 GiB

// A dropped file stored as it arrives, as "import-<n>.mrpack" in its folder
// (made 0755). At most `cap` bytes are kept, the rest read and dropped. The
// file is removed again unless close() succeeds.
class UploadFile {
 public:
  static Result<std::unique_ptr<UploadFile>> create(const std::string& dir, int64_t cap);
  ~UploadFile();
  // False once a write has failed.
  bool take(std::string_view piece);
  // The stored file's path.
  Result<std::string> close();
  const Status& written() const { return written_; }

 private:
  UploadFile(std::unique_ptr<fs::RootedDir> folder, std::string name, std::string path,
             fs::OutFile out, int64_t cap)
      : folder_(std::move(folder)),
        name_(std::move(name)),
        path_(std::move(path)),
        out_(std::move(out)),
        cap_(cap) {}
  std::unique_ptr<fs::RootedDir> folder_;
  std::string name_;
  std::string path_;
  fs::OutFile out_;
  int64_t cap_;
  int64_t stored_ = 0;
  Status written_;
  bool kept_ = false;
};

// Hands the body to `take` piece by piece; `take` returns false to stop early.
using BodyReader = std::function<bool(const std::function<bool(std::string_view)>& take)>;

// Copies at most `cap` bytes of the body into a new file "import-<n>.mrpack"
// in `dir` (created 0755) and returns its path. The file is removed when the
// copy fails.
Result<std::string> storeUpload(const std::string& dir, const BodyReader& body, int64_t cap);

// The display name of a dropped file: its name without a trailing ".mrpack"
// (exact letters).
std::string uploadDisplayName(std::string_view name);

// The endpoint's route (the token and the method are checked before it):
// 500 with the error text when the file cannot be stored, 400 with the busy
// message (and no file left) when a task runs, else 200.
HttpRoute uploadRoute(App& app);

// The import task's work (also used by tests): installs the pack as a new
// instance, selects it and completes its game files.
Status importPack(App& app, const Context& ctx, const std::string& file, const std::string& name,
                  int threads);

}  // namespace qv
