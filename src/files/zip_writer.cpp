/*
 * Builds an archive through libzip, which only records sources while entries are added and reads
 * them when the archive is closed. A file becomes a RootedFileSource whose callback opens, reads
 * and closes it on demand; bytes from memory are copied at once. addTree walks a folder and feeds
 * addFile, and both kinds of entry end in Impl::add, which settles who owns the source. A writer
 * goes from create through its additions to close, and destroying it earlier discards the archive.
 */
#include "files/zip_writer.hpp"

#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace qv {

namespace {

Error zipError(zip_t* z) { return Error::msg(zip_strerror(z)); }

// A file of a rooted folder, opened only when libzip reads it.
struct RootedFileSource {
  // Borrowed, and still used during close, long after addFile has returned.
  const fs::RootedDir* dir;
  fs::Entry entry;
  // Filled from OPEN to CLOSE only, so a source waiting for its turn holds no descriptor.
  std::optional<fs::FileReader> reader;
  // libzip asks for this with ZIP_SOURCE_ERROR after a command has returned -1, so a failing
  // branch sets it first.
  zip_error_t error;
};

zip_int64_t rootedFileCallback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<RootedFileSource*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      auto r = s->dir->openFile(s->entry.name, fs::kNoSizeCap, fs::LastLink::Refuse);
      if (!r) {
        zip_error_set(&s->error, ZIP_ER_OPEN, EACCES);
        return -1;
      }
      s->reader.emplace(std::move(*r));
      return 0;
    }
    case ZIP_SOURCE_READ: {
      auto n = s->reader->read(data, static_cast<size_t>(len));
      if (!n) {
        zip_error_set(&s->error, ZIP_ER_READ, EIO);
        return -1;
      }
      // A count of 0 tells libzip that the file has ended.
      return static_cast<zip_int64_t>(*n);
    }
    case ZIP_SOURCE_CLOSE:
      s->reader.reset();
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      // Answered from the recorded entry, so no open file is needed. The division cuts nanoseconds
      // to whole seconds: 1500000000 becomes 1.
      st->mtime = static_cast<time_t>(s->entry.mtimeNs / 1000000000);
      st->size = static_cast<zip_uint64_t>(s->entry.size);
      st->valid |= ZIP_STAT_MTIME | ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->error);
      // The state belongs to the libzip source once that exists, and FREE is the last command it
      // receives.
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // Seeking is not in the list, so libzip has to read the file as a stream from front to back.
      // The -1 ends the list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_INVAL, 0);
      return -1;
  }
}

}  // namespace

struct ZipWriter::Impl {
  const fs::RootedDir* folder = nullptr;
  std::string name;
  zip_t* z = nullptr;

  ~Impl() {
    // Reached with a handle when close was not called or failed; discarding drops the recorded
    // entries without writing the archive.
    if (z) zip_discard(z);
  }

  // Takes over src whatever the outcome: libzip owns it after a success, and a failure frees it
  // here, which for a file source also deletes its state. Callers must not free it again. A second
  // entry of the same name replaces the first.
  Status add(zip_source_t* src, const std::string& entry) {
    zip_int64_t idx = zip_file_add(z, entry.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(src);
      return fail(zipError(z));
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
    return {};
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const fs::RootedDir& folder, std::string name) {
  auto impl = std::make_unique<Impl>();
  impl->folder = &folder;
  impl->name = std::move(name);
  // The archive is named inside the folder opened here, not through its
  // path, and libzip renames its temporary file over it only on close.
  int zerr = 0;
  impl->z = zip_open(folder.anchoredPath(impl->name).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (!impl->z) {
    // Without a handle there is only the numeric code, so a temporary error object is needed to
    // get its text.
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    Error err = Error::msg(zip_error_strerror(&e));
    zip_error_fini(&e);
    return fail(std::move(err));
  }
  return ZipWriter(std::move(impl));
}

Status ZipWriter::addFile(const fs::RootedDir& from, const fs::Entry& file,
                          const std::string& entry) {
  auto* state = new RootedFileSource{&from, file, std::nullopt, {}};
  zip_error_init(&state->error);
  zip_source_t* src = zip_source_function(impl_->z, rootedFileCallback, state);
  if (!src) {
    // No source was made, so FREE will not come and the state must be released by hand.
    zip_error_fini(&state->error);
    delete state;
    return fail(zipError(impl_->z));
  }
  return impl_->add(src, entry);
}

Status ZipWriter::addBytes(const std::string& entry, std::string data) {
  // libzip frees the copy with the source.
  void* copy = malloc(data.size() ? data.size() : 1);
  // Empty data still asks for one byte, because malloc(0) may return null and would look like a
  // lack of memory here.
  if (!copy) return fail("内存不足");
  memcpy(copy, data.data(), data.size());
  zip_source_t* src = zip_source_buffer(impl_->z, copy, data.size(), 1);
  if (!src) {
    free(copy);
    return fail(zipError(impl_->z));
  }
  return impl_->add(src, entry);
}

Status ZipWriter::addTree(const Context& ctx, const fs::RootedDir& from, std::string_view rel,
                          const std::string& prefix,
                          const std::function<bool(const fs::Entry&)>& keep) {
  std::string base(rel);
  return from.walk(rel, [&](const fs::Entry& e) -> Status {
    QV_TRY_STATUS(ctx.check());
    if (e.type != fs::EntryType::File) return {};
    if (keep && !keep(e)) return {};
    // A file that cannot be opened now (locked, vanished) is left out.
    std::string path = base.empty() ? e.name : base + "/" + e.name;
    // The trial reader is dropped at once. A file that becomes unreadable after this point makes
    // close fail instead of being left out.
    if (!from.openFile(path, fs::kNoSizeCap, fs::LastLink::Refuse)) return {};
    fs::Entry file = e;
    // The callback opens names relative to `from`, so the part below rel is not enough. With rel
    // "saves", prefix "b/" and the walked name "w/level.dat", it opens "saves/w/level.dat" and
    // stores "b/w/level.dat".
    file.name = path;
    return addFile(from, file, prefix + e.name);
  });
}

Result<std::string> ZipWriter::close(const Context& ctx) {
  zip_t* z = impl_->z;
  const Context* watched = &ctx;
  zip_register_cancel_callback_with_state(
      z, [](zip_t*, void* ud) -> int { return static_cast<const Context*>(ud)->done() ? 1 : 0; },
      nullptr, const_cast<Context*>(watched));
  if (zip_close(z) != 0) {
    // libzip removes its temporary file; the target was never touched.
    Error err = ctx.done() ? *ctx.err() : zipError(z);
    return fail(std::move(err));
  }
  // A successful zip_close has freed the handle; clearing it keeps the destructor from discarding
  // it again.
  impl_->z = nullptr;
  return impl_->folder->pathOf(impl_->name);
}

}  // namespace qv
