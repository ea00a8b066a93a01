/*
 * Finds out which catalogue project each entry of a content folder belongs to, by its SHA-1.
 * Identify lists the folder, hashes the files on several threads, asks the catalogue about hashes
 * the cache cannot answer, and merges the cached records into the listing. The cache is shared
 * state: its mutex guards the hash and id maps and is released while files are read or requests
 * run. sha1Of and lookupHashes change the cache in memory and mark it dirty; Identify is what
 * saves it.
 */
#include "content/identify.hpp"

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>

#include "content/catalogue.hpp"
#include "content/mod_cache.hpp"
#include "content/mod_metadata_cache.hpp"
#include "content/post_json.hpp"
#include "core/json_text.hpp"
#include "core/path.hpp"
#include "downloads/sources.hpp"
#include "downloads/transfer.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/rooted_dir.hpp"

namespace qv::content {

namespace {

// Includes the calling thread, so hashAll starts at most three more.
constexpr int kHashWorkers = 4;
constexpr size_t kHashBatch = 400;
// These ids travel in the address itself, so this number also bounds its length.
constexpr size_t kProjectBatch = 200;
constexpr int64_t kRecheckUnknown = 604800;  // seven days

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string text(const nlohmann::ordered_json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct ProjectFacts {
  std::string slug, title, icon;
};

// Titles, slugs and icons of the projects; a failed batch just leaves its
// projects without them.
std::unordered_map<std::string, ProjectFacts> projectFacts(const Context& ctx,
                                                           const std::vector<std::string>& ids) {
  std::unordered_map<std::string, ProjectFacts> out;
  for (size_t i = 0; i < ids.size(); i += kProjectBatch) {
    nlohmann::ordered_json batch = nlohmann::ordered_json::array();
    for (size_t k = i; k < std::min(ids.size(), i + kProjectBatch); ++k) batch.push_back(ids[k]);
    nlohmann::json doc;
    if (!dl::GetJSON(ctx, apiURL("/projects?ids=" + escapeQueryComponent(encodeJSON(batch))),
                     doc)) {
      continue;
    }
    if (!doc.is_array()) continue;
    for (const auto& p : doc) {
      if (!p.is_object()) continue;
      nlohmann::ordered_json o(p);
      std::string id = text(o, "id");
      // Keyed by the id in the answer, so its order and any gaps do not matter.
      if (!id.empty())
        out[id] = ProjectFacts{text(o, "slug"), text(o, "title"), text(o, "icon_url")};
    }
  }
  return out;
}

}  // namespace

nlohmann::ordered_json toJSON(const ContentItem& item) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  putFields(out, item);
  // Written even when empty, which marks a file that could not be hashed; the fields below are
  // left out when empty.
  out["sha1"] = item.SHA1;
  auto put = [&](const char* key, const std::string& v) {
    if (!v.empty()) out[key] = v;
  };
  put("project", item.Project);
  put("title", item.Title);
  put("icon", item.Icon);
  put("version", item.Version);
  put("slug", item.Slug);
  put("modName", item.modName);
  put("modVersion", item.modVersion);
  return out;
}

// The file's SHA-1 in hex, or empty text when it cannot be opened or read. A cached sum is reused
// while size and modification time are unchanged.
std::string sha1Of(const Context& ctx, const std::string& file) {
  // Opened as a regular file of its own folder: a FIFO or a device named like
  // a mod is refused at once instead of blocking the hashing.
  auto folder = fs::RootedDir::open(path::parentOf(file));
  if (!folder) return "";
  auto in = folder->openFile(path::baseName(file), fs::kNoSizeCap);
  if (!in) return "";
  IdentifyCacheOf cache(ctx);
  auto& c = cache.get();
  {
    // Held for the lookup alone; keeping it during the read below would make the workers hash one
    // after another.
    std::lock_guard lock(c.mu);
    c.load();
    auto it = c.hashes.find(file);
    // Size and time come from the opened file, so they describe the same file the loop below would
    // read.
    if (it != c.hashes.end() && it->second.Size == in->size() && it->second.Mod == in->mtimeNs()) {
      return it->second.SHA1;
    }
  }
  crypto::Sha1 sha;
  char buf[65536];
  for (;;) {
    auto n = in->read(buf, sizeof buf);
    // Leaves before anything is recorded, so the sum of a half-read file never enters the cache.
    if (!n) return "";
    if (*n == 0) break;
    sha.update(buf, *n);
  }
  std::string sum = sha.hexDigest();
  std::lock_guard lock(c.mu);
  c.hashes[file] = detail::HashRec{in->size(), in->mtimeNs(), sum};
  c.dirty = true;
  return sum;
}

// The sums in the order of the files, with empty text for those that failed.
std::vector<std::string> hashAll(const Context& ctx, const std::string& folder,
                                 const std::vector<ContentFile>& files) {
  std::vector<std::string> out(files.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // fetch_add hands each index to one thread, and each thread writes just its own elements of a
    // vector that never grows, so no lock is needed.
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      out[i] = sha1Of(ctx, path::join(folder, files[i].File));
    }
  };
  std::vector<std::thread> workers;
  int n = static_cast<int>(std::min<size_t>(kHashWorkers, files.size()));
  // Counts from 1 because the caller is a worker too: three files mean two new threads, no files
  // mean none.
  for (int i = 1; i < n; ++i) workers.emplace_back(work);
  if (n > 0) work();
  // The threads use local variables by reference, and destroying an unjoined thread ends the
  // program.
  for (auto& t : workers) t.join();
  return out;
}

// Stores a record for each hash asked about, found or not. A failed request returns before the
// cache is touched, so the answers of earlier batches are dropped with it.
Status lookupHashes(const Context& ctx, const std::vector<std::string>& hashes) {
  std::unordered_map<std::string, MRVersion> found;
  // 1000 hashes make three requests, of 400, 400 and 200.
  for (size_t i = 0; i < hashes.size(); i += kHashBatch) {
    std::vector<std::string> batch(
        hashes.begin() + static_cast<long>(i),
        hashes.begin() + static_cast<long>(std::min(hashes.size(), i + kHashBatch)));
    nlohmann::ordered_json answer;
    QV_TRY_STATUS(PostJSON(ctx, apiURL("/version_files"),
                           nlohmann::ordered_json{{"hashes", batch}, {"algorithm", "sha1"}},
                           answer));
    if (!answer.is_object()) continue;
    for (const auto& [h, v] : answer.items()) found[lower(h)] = versionFromJSON(v);
  }

  std::vector<std::string> projects;
  for (const auto& [h, v] : found) {
    if (!v.ProjectID.empty() &&
        std::find(projects.begin(), projects.end(), v.ProjectID) == projects.end()) {
      projects.push_back(v.ProjectID);
    }
  }
  // Fetched before the lock is taken, so other users of the cache do not wait for the network.
  auto facts = projectFacts(ctx, projects);

  IdentifyCacheOf cache(ctx);
  auto& c = cache.get();
  std::lock_guard lock(c.mu);
  c.load();
  int64_t now = c.now();
  for (const auto& h : hashes) {
    // A hash the catalogue does not know keeps an empty Project but gets its time, which is how
    // Identify knows not to ask again too soon.
    ModID id;
    id.Checked = now;
    if (auto it = found.find(lower(h)); it != found.end()) {
      id.Project = it->second.ProjectID;
      id.Version = it->second.ID;
      id.Number = it->second.Number;
      if (auto f = facts.find(id.Project); f != facts.end()) {
        id.Title = f->second.title;
        id.Icon = f->second.icon;
        id.Slug = f->second.slug;
      }
    }
    // Stored under the spelling that was asked, since Identify looks it up with the same text;
    // lower case serves just to match the answer.
    c.ids[h] = std::move(id);
  }
  c.dirty = true;
  return {};
}

Identified Identify(const Context& ctx, const std::string& runDir, std::string_view kind) {
  std::vector<ContentFile> files = ListContent(runDir, kind);
  std::vector<std::string> sums = hashAll(ctx, contentDir(runDir, kind), files);

  IdentifyCacheOf cache(ctx);
  auto& c = cache.get();
  std::vector<std::string> ask;
  size_t needing = 0;  // entries whose hash had to be asked about
  {
    std::lock_guard lock(c.mu);
    c.load();
    int64_t now = c.now();
    for (const auto& h : sums) {
      // An unreadable file is neither asked about nor counted.
      if (h.empty()) continue;
      if (std::find(ask.begin(), ask.end(), h) != ask.end()) {
        // A second copy of a file is counted but not asked about twice. Two copies of one unknown
        // jar and another unknown jar give two hashes to ask and needing = 3, which equals the
        // three files, so a failed lookup is reported.
        ++needing;
        continue;
      }
      // A known project is not asked about again. An unknown hash checked eight days ago is, since
      // 691200 exceeds 604800.
      auto it = c.ids.find(h);
      if (it == c.ids.end() ||
          (it->second.Project.empty() && now - it->second.Checked > kRecheckUnknown)) {
        ask.push_back(h);
        ++needing;
      }
    }
  }
  std::optional<Error> lookupErr;
  if (!ask.empty()) {
    // Called with the lock released, because lookupHashes locks the cache of the same context
    // itself.
    if (auto r = lookupHashes(ctx, ask); !r) lookupErr = std::move(r.error());
  }

  Identified out;
  {
    std::lock_guard lock(c.mu);
    for (size_t i = 0; i < files.size(); ++i) {
      ContentItem item;
      static_cast<ContentFile&>(item) = files[i];
      item.SHA1 = sums[i];
      // After a failed lookup this still finds what earlier runs stored.
      if (auto it = c.ids.find(sums[i]);
          !sums[i].empty() && it != c.ids.end() && !it->second.Project.empty()) {
        item.Project = it->second.Project;
        item.Title = it->second.Title;
        item.Icon = it->second.Icon;
        item.Slug = it->second.Slug;
        item.Version = it->second.Number;
      }
      out.items.push_back(std::move(item));
    }
    // Also done after a failed lookup, so the sums just computed are kept.
    c.save();
  }
  if (kind == "mod") {
    ModMetadataCache* own = ctx.find<ModMetadataCache>();
    ModMetadataCache once;  // without an owner's cache every jar is read afresh
    nameUnknownJars(runDir, out.items, own ? *own : once);
  }
  // A folder partly known from the cache is still worth showing without an error.
  if (lookupErr && needing == files.size()) out.err = std::move(lookupErr);
  return out;
}

// Does the full work of Identify, hashing and requests included. A lookup error is dropped, so the
// set may then lack projects.
std::set<std::string> InstalledProjects(const Context& ctx, const std::string& runDir,
                                        std::string_view kind) {
  std::set<std::string> out;
  for (const auto& item : Identify(ctx, runDir, kind).items) {
    if (!item.Project.empty()) out.insert(item.Project);
  }
  return out;
}

// Answers from the cache alone, without a request. No value means no record of the hash; a record
// with an empty Project means the catalogue was asked and did not know it.
std::optional<ModID> identification(const Context& ctx, const std::string& sha1) {
  IdentifyCacheOf cache(ctx);
  auto& c = cache.get();
  std::lock_guard lock(c.mu);
  c.load();
  auto it = c.ids.find(sha1);
  if (it == c.ids.end()) return std::nullopt;
  return it->second;
}

}  // namespace qv::content
