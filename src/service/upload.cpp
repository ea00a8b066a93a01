#include "service/upload.hpp"

#include <optional>

#include "core/json_text.hpp"
#include "core/path.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/rooted_dir.hpp"
#include "service/app.hpp"

namespace qv {

namespace {

// A random decimal number for the file name; several drops never share one.
std::string uniqueNumber() {
  auto bytes = crypto::randomBytes(8);
  uint64_t n = 0;
  if (bytes) {
    // Joins eight bytes into one 64-bit number, first byte highest: 01 02 alone would give 258.
    for (unsigned char c : *bytes) n = (n << 8) | c;
  } else {
    // Without random bytes the clock's tick count serves; storeUpload draws again while the name
    // is taken.
    n = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return std::to_string(n);
}

// Removes a stored drop inside the folder above its own, so a temporary
// folder swapped for a link meanwhile leads nowhere.
void removeStored(const std::string& file) {
  std::string folder = path::parentOf(file);
  if (auto parent = fs::RootedDir::open(path::parentOf(folder)))
    (void)parent->remove(path::baseName(folder) + "/" + path::baseName(file));
}

}  // namespace

Result<std::unique_ptr<UploadFile>> UploadFile::create(const std::string& dir, int64_t cap) {
  // The folder is made inside its parent and the file created through the
  // folder opened there: a folder planted as a link leading out is refused,
  // and a link under the file's name is never written through.
  fs::RootedDir parent = QV_TRY(fs::RootedDir::openOrCreate(path::parentOf(dir)));
  auto folder = std::make_unique<fs::RootedDir>(QV_TRY(parent.makeDirs(path::baseName(dir))));
  std::string name;
  std::optional<fs::OutFile> out;
  for (int tries = 0; !out; ++tries) {
    name = "import-" + uniqueNumber() + ".mrpack";
    auto created = fs::OutFile::createNew(folder->anchoredPath(name));
    if (created) {
      out.emplace(std::move(*created));
    } else if (folder->lstat(name).has_value() && tries < 16) {
      continue;  // the name is taken: another number
    } else {
      return fail(created.error());
    }
  }
  return std::unique_ptr<UploadFile>(
      new UploadFile(std::move(folder), name, path::join(dir, name), std::move(*out), cap));
}

UploadFile::~UploadFile() {
  if (kept_) return;
  (void)out_.close();
  (void)folder_->remove(name_);
}

bool UploadFile::take(std::string_view piece) {
  if (written_ && stored_ < cap_) {
    auto n =
        static_cast<size_t>(std::min<int64_t>(cap_ - stored_, static_cast<int64_t>(piece.size())));
    written_ = out_.write(piece.substr(0, n));
    stored_ += static_cast<int64_t>(n);
  }
  // Past the cap the rest is read and dropped, so the answer still goes out.
  return static_cast<bool>(written_);
}

Result<std::string> UploadFile::close() {
  if (!written_) return fail(written_.error());
  QV_TRY_STATUS(out_.close());
  kept_ = true;
  return path_;
}

Result<std::string> storeUpload(const std::string& dir, const BodyReader& body, int64_t cap) {
  auto file = QV_TRY(UploadFile::create(dir, cap));
  bool complete = body([&](std::string_view piece) { return file->take(piece); });
  if (!complete && file->written()) return fail("上传中断");  // the file goes with `file`
  return file->close();
}

std::string uploadDisplayName(std::string_view name) {
  if (name.ends_with(".mrpack")) name.remove_suffix(7);
  return std::string(name);
}

namespace {

// The body of a drop goes straight to its file; once it is complete a
// background task installs it.
class UploadSink : public BodySink {
 public:
  UploadSink(App& app, std::unique_ptr<UploadFile> file) : app_(app), file_(std::move(file)) {}

  bool take(std::string_view piece) override { return file_->take(piece); }

  void finish(const HttpRequest& req, HttpResponse& res) override {
    auto file = file_->close();
    if (!file) return setPlain(res, 500, file.error().text());
    std::string name = uploadDisplayName(req.param("name"));
    std::string path = *file;
    App& app = app_;
    int threads = app.store().Get().Threads;
    Status started =
        app.background("导入整合包 " + name, [&app, path, name, threads](const Context& ctx) {
          Status s = importPack(app, ctx, path, name, threads);
          removeStored(path);
          return s;
        });
    if (!started) {
      removeStored(path);
      return setEnvelope(res, 400, "error", started.error().text());
    }
    setEnvelope(res, 200, "result", nullptr);
  }

 private:
  App& app_;
  std::unique_ptr<UploadFile> file_;
};

}  // namespace

HttpRoute uploadRoute(App& app) {
  HttpRoute route;
  // Room for a pack cut at kMaxUpload and a little over, so a slightly
  // larger file is cut and refused as broken rather than cut off without an
  // answer.
  route.bodyCap = static_cast<size_t>(kMaxUpload) + (64u << 20);
  route.sink = [&app](const HttpRequest&, HttpResponse& failure) -> std::unique_ptr<BodySink> {
    std::string tmpDir = path::join(app.store().Get().GameDir, ".quillaven-tmp");
    auto file = UploadFile::create(tmpDir, kMaxUpload);
    if (!file) {
      setPlain(failure, 500, file.error().text());
      return nullptr;
    }
    return std::make_unique<UploadSink>(app, std::move(*file));
  };
  return route;
}

}  // namespace qv
