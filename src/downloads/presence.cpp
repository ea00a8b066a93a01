// Which files of a list are already on disk: one look per folder, then the
// files of folders that exist, in parallel.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/text.hpp"
#include "downloads/transfer_internal.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/host_facts.hpp"

namespace qv::dl {

namespace {}  // namespace

Result<std::string> fileSHA1(const std::string& path) {
  crypto::Sha1 sha;
  QV_TRY_STATUS(fs::readChunks(path, [&](std::string_view piece) { sha.update(piece); }));
  return sha.hexDigest();
}

bool File::Present(Verify verify) const {
  auto st = fs::stat(Path);
  if (!st || st->dir) return false;
  if (Size > 0 && st->size != Size) return false;
  if (Size == 0 && st->size == 0) return false;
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
  std::vector<char> present(unique.size(), 0);
  onCheckers(toCheck.size(),
             [&](size_t j) { present[toCheck[j]] = unique[toCheck[j]]->Present(Verify::Off); });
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
