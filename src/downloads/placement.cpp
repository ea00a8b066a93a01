// Putting verified bytes in place: the temporary file names, the rename onto
// the destination, and the mark on failures of this machine's own files.
#include <cctype>

#include "core/path.hpp"
#include "core/text.hpp"
#include "downloads/sources.hpp"
#include "downloads/transfer_internal.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"

namespace qv::dl {

bool sameHex(std::string_view a, std::string_view b) { return text::equalsIgnoreCase(a, b); }

Status place(const std::string& tmp, const std::string& dest) {
  auto st = fs::rename(tmp, dest);
  if (!st) fs::remove(tmp);
  return st;
}

std::optional<std::string> belowRoot(const std::string& root, const std::string& dest) {
  std::string r = path::clean(root);
  std::string d = path::clean(dest);
  std::string prefix = r == "/" ? "/" : r + "/";
  if (d.size() <= prefix.size() || d.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string rel = d.substr(prefix.size());
  if (rel == ".." || rel.starts_with("../")) return std::nullopt;
  return rel;
}

Result<fs::OutFile> freshTemp(const std::string& tmp) {
  // A stale temporary file, or a link planted under its name, goes first; the
  // new one is created afresh and never opened through a link.
  fs::remove(tmp);
  return fs::OutFile::createNew(tmp);
}

Error localFileErr(Error cause) {
  if (cause.is(ErrorKind::LocalFile)) return cause;
  std::string text = cause.text();
  return Error::ofKind(ErrorKind::LocalFile, std::move(text), std::move(cause));
}

std::string tempPath(const std::string& path, const std::string& url) {
  return path + ".part-" + crypto::sha1Hex(host(url)).substr(0, 6);
}

}  // namespace qv::dl
