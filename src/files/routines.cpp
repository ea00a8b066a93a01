/*
 * Moves JSON documents between memory and disk, tests that a path stays under a root, and unpacks
 * single archive entries. The readJSON that takes a plain path opens the parent folder as a rooted
 * folder and hands over to the rooted overload, so both share one cap and one parse check.
 * Failures come back as Status or Result values, and nothing is kept between calls.
 */
#include "files/routines.hpp"

#include <zip.h>

#include "core/json_text.hpp"
#include "core/path.hpp"
#include "platform/fs.hpp"
#include "platform/host_facts.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

Status writeJSON(const std::string& file, const json& value) {
  QV_TRY_STATUS(fs::makeDirs(path::parentOf(file)));
  return fs::writeFileAtomic(file, encodeJSON(value, 2));
}

Status writeJSON(const fs::RootedDir& root, std::string_view rel, const json& value) {
  std::string folder = path::parentOf(std::string(rel));
  if (folder != "." && !folder.empty()) QV_TRY_STATUS(root.makeDirs(folder));
  return root.writeFile(rel, encodeJSON(value, 2));
}

Result<json> readJSON(const fs::RootedDir& root, std::string_view rel, int64_t cap) {
  std::string text = QV_TRY(root.readFile(rel, cap));
  json doc = parseJSON(text);
  // A syntax error arrives as a discarded value, not as an exception, so it has to become a
  // failure here before a caller looks for members in it.
  if (doc.is_discarded()) return fail(Error::msg("invalid JSON in " + root.pathOf(rel)));
  return doc;
}

Result<json> readJSON(const std::string& file, int64_t cap) {
  fs::RootedDir folder = QV_TRY(fs::RootedDir::open(path::parentOf(file)));
  return readJSON(folder, path::baseName(file), cap);
}

std::optional<std::string> within(const std::string& root, const std::string& rel) {
  std::string r = rel;
  char sep = platform::host().pathSeparator;
  if (sep != '/') {
    for (char& c : r) {
      if (c == sep) c = '/';
    }
  }
  if (!r.empty() && r.front() == '/') return std::nullopt;
  // On Windows a drive prefix ("C:/x", "C:x") is absolute too, and a colon
  // further on names a data stream of the file: neither may come in.
  if (sep == '\\' && r.find(':') != std::string::npos) return std::nullopt;
  std::string cleanRoot = path::clean(root);
  if (cleanRoot == ".") {
    // A relative root ("." or ""): the cleaned path is already relative to it.
    std::string relative = path::clean(r);
    if (relative == "." || relative.starts_with("..")) return std::nullopt;
    return relative;
  }
  std::string joined = path::clean(cleanRoot + "/" + r);
  // The closing slash keeps siblings out: for the root "/data", the path "/database/x" does not
  // begin with "/data/". The root "/" already ends in one, and a second slash would match no
  // cleaned path.
  std::string prefix = cleanRoot == "/" ? "/" : cleanRoot + "/";
  if (joined.size() <= prefix.size() || joined.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  std::string relative = joined.substr(prefix.size());
  if (relative.starts_with("..")) return std::nullopt;
  return joined;
}

Status unzipOne(zip_t* archive, unsigned long long index, const std::string& dest,
                uint64_t maxBytes) {
  QV_TRY_STATUS(fs::makeDirs(path::parentOf(dest)));
  // The entry is opened before the output is created, so an entry that cannot be opened leaves no
  // new file at dest.
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (!entry) return fail(Error::msg(std::string("zip: ") + zip_strerror(archive)));
  auto out = fs::OutFile::create(dest, 0666);
  if (!out) {
    zip_fclose(entry);
    return fail(out.error());
  }
  Status result;
  uint64_t written = 0;
  bool tooLarge = false;
  char buf[65536];
  for (;;) {
    zip_int64_t n = zip_fread(entry, buf, sizeof buf);
    if (n < 0) {
      result = fail(Error::msg(std::string("zip: ") + zip_file_strerror(entry)));
      break;
    }
    if (n == 0) break;
    written += static_cast<uint64_t>(n);
    // The limit is tested before the block is written. With maxBytes 100000 and reads of 65536 and
    // 40000 bytes, the total of 105536 fails and only the first block has gone to the file. A
    // total of exactly maxBytes passes.
    if (written > maxBytes) {
      tooLarge = true;
      result = fail("压缩包条目大于其记录的大小：" + dest);
      break;
    }
    result = out->write(buf, static_cast<size_t>(n));
    if (!result) break;
  }
  (void)out->close();
  zip_fclose(entry);
  // Deleting waits until the file is closed, because Windows normally refuses to delete an open
  // one.
  if (tooLarge) fs::remove(dest);
  return result;
}

}  // namespace qv
