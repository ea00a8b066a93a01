// Which files of a list are already on disk: one look per folder, then the
// files of folders that exist, in parallel.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/path.hpp"
#include "core/text.hpp"
#include "downloads/transfer_internal.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/host_facts.hpp"
#include "platform/rooted_dir.hpp"

namespace qv::dl {

namespace {}  // namespace

Result<std::string> fileSHA1(const std::string& path) {
  crypto::Sha1 sha;
  QV_TRY_STATUS(fs::readChunks(path, [&](std::string_view piece) { sha.update(piece); }));
  return sha.hexDigest();
}

namespace {

// The SHA-1 of a file opened inside a root.
Result<std::string> readerSHA1(fs::FileReader& reader) {
  crypto::Sha1 sha;
  std::string buf(65536, '\0');
  for (;;) {
    size_t n = QV_TRY(reader.read(buf.data(), buf.size()));
    if (n == 0) return sha.hexDigest();
    sha.update(std::string_view(buf.data(), n));
  }
}

bool sizeFits(const File& f, int64_t size) {
  if (f.Size > 0 && size != f.Size) return false;
  return !(f.Size == 0 && size == 0);
}

// Present() for a file with a root, judged inside the root already opened: a
// destination that is a link leading out, or no regular file, is absent, so
// the download replaces it.
bool presentInside(const File& f, const fs::RootedDir& root, Verify verify) {
  auto rel = belowRoot(f.rootDir, f.Path);
  if (!rel) return false;
  auto st = root.stat(*rel);
  if (!st || st->type != fs::EntryType::File || !sizeFits(f, st->size)) return false;
  if (verify == Verify::Off || f.SHA1.empty()) return true;
  auto reader = root.openFile(*rel, fs::kNoSizeCap);
  if (!reader) return false;
  auto sum = readerSHA1(*reader);
  return sum && sameHex(*sum, f.SHA1);
}

}  // namespace

bool File::Present(Verify verify) const {
  if (!rootDir.empty()) {
    auto root = fs::RootedDir::open(rootDir);
    return root && presentInside(*this, *root, verify);
  }
  auto st = fs::stat(Path);
  if (!st || st->dir || !sizeFits(*this, st->size)) return false;
  if (verify == Verify::Off || SHA1.empty()) return true;
  auto sum = fileSHA1(Path);
  return sum && sameHex(*sum, SHA1);
}

namespace {

// Runs job(0..n-1) on up to 16 threads. A look at the disk waits for it when
// the cache is cold, so more threads than cores still help.
void onCheckers(size_t n, const std::function<void(size_t)>& job) {
  if (n == 0) return;
  size_t w = std::clamp<size_t>(n / 64, 1, 16);
  std::atomic<size_t> next{0};
  std::vector<std::thread> checkers;
  for (size_t i = 0; i < w; ++i) {
    checkers.emplace_back([&] {
      for (size_t j; (j = next.fetch_add(1)) < n;) job(j);
    });
  }
  for (auto& t : checkers) t.join();
}

// The files of the list that are not present, first occurrences of each
// destination only, in order; pointers into the list. Destinations are the
// same file when the host's file system says so: on Linux "A.png" and "a.png"
// are two files and both must arrive.
}  // namespace

std::vector<const File*> missingFiles(const std::vector<File>& files,
                                      const platform::HostFacts& facts) {
  std::vector<const File*> unique;
  {
    std::unordered_set<std::string> seen;
    seen.reserve(files.size());
    for (const auto& f : files) {
      if (seen.insert(facts.caseInsensitivePaths ? text::asciiLower(f.Path) : f.Path).second)
        unique.push_back(&f);
    }
  }
  // A file whose folder is absent is absent too. On a first install whole
  // trees are new, and one look per folder replaces one per file.
  constexpr size_t kNoFolder = SIZE_MAX;
  std::unordered_map<std::string_view, size_t> folderIndex;
  std::vector<std::string_view> folders;
  std::vector<size_t> folderOf(unique.size(), kNoFolder);
  for (size_t i = 0; i < unique.size(); ++i) {
    std::string_view p = unique[i]->Path;
    auto slash = p.find_last_of('/');
    if (slash == std::string_view::npos || slash == 0) continue;
    auto [it, added] = folderIndex.emplace(p.substr(0, slash), folders.size());
    if (added) folders.push_back(it->first);
    folderOf[i] = it->second;
  }
  std::vector<char> folderExists(folders.size(), 0);
  onCheckers(folders.size(),
             [&](size_t j) { folderExists[j] = fs::isDir(std::string(folders[j])); });

  std::vector<size_t> toCheck;
  for (size_t i = 0; i < unique.size(); ++i) {
    if (folderOf[i] == kNoFolder || folderExists[folderOf[i]]) toCheck.push_back(i);
  }
  // Files with a root are judged inside it, folder by folder: each folder is
  // opened inside the root once and its files looked at without following a
  // link; a link is judged from the root (followed while it stays inside).
  std::unordered_map<std::string, std::optional<fs::RootedDir>> roots;
  for (size_t i : toCheck) {
    const std::string& r = unique[i]->rootDir;
    if (r.empty() || roots.contains(r)) continue;
    auto opened = fs::RootedDir::open(r);
    roots[r] = opened ? std::optional<fs::RootedDir>(std::move(*opened)) : std::nullopt;
  }
  std::vector<std::vector<size_t>> byFolder(folders.size());
  std::vector<size_t> loose;
  for (size_t i : toCheck) {
    if (unique[i]->rootDir.empty() || folderOf[i] == kNoFolder) {
      loose.push_back(i);
    } else {
      byFolder[folderOf[i]].push_back(i);
    }
  }
  std::vector<char> present(unique.size(), 0);
  onCheckers(loose.size(), [&](size_t j) {
    const File& f = *unique[loose[j]];
    const std::optional<fs::RootedDir>* root = f.rootDir.empty() ? nullptr : &roots.at(f.rootDir);
    present[loose[j]] =
        root ? (*root && presentInside(f, **root, Verify::Off)) : f.Present(Verify::Off);
  });
  onCheckers(folders.size(), [&](size_t j) {
    if (byFolder[j].empty()) return;
    const File& first = *unique[byFolder[j].front()];
    const auto& root = roots.at(first.rootDir);
    std::string folderPath(folders[j]);
    auto rel = path::clean(folderPath) == path::clean(first.rootDir)
                   ? std::optional<std::string>("")
                   : belowRoot(first.rootDir, folderPath);
    if (!root || !rel) return;
    auto folder = root->dir(*rel);
    if (!folder) return;
    for (size_t i : byFolder[j]) {
      const File& f = *unique[i];
      if (f.rootDir != first.rootDir) {
        present[i] = f.Present(Verify::Off);
        continue;
      }
      auto e = folder->lstat(path::baseName(f.Path));
      if (!e) continue;
      if (e->type == fs::EntryType::File) {
        present[i] = sizeFits(f, e->size);
      } else if (e->type == fs::EntryType::Link) {
        present[i] = presentInside(f, *root, Verify::Off);
      }
    }
  });
  std::vector<const File*> out;
  for (size_t i = 0; i < unique.size(); ++i) {
    if (!present[i]) out.push_back(unique[i]);
  }
  return out;
}

std::vector<File> missing(const std::vector<File>& files, const platform::HostFacts& facts) {
  std::vector<File> out;
  for (const File* f : missingFiles(files, facts)) out.push_back(*f);
  return out;
}

std::vector<File> missing(const std::vector<File>& files) {
  return missing(files, platform::host());
}

}  // namespace qv::dl
