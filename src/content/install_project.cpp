/*
 * Resolves a project and, for mods, the required dependencies the instance lacks, then downloads
 * the whole set in a single batch. One Run object carries the state: parallel recursive calls
 * append to its lists under one mutex, while a separate thread scans the mods already in the
 * instance. A mod with a chosen file waits for that scan before picking its dependencies, so the
 * scan thread must start before the recursion. Downloading begins after the recursion and the scan
 * have both finished, so a failed lookup leaves the folder without new files.
 */
#include "content/install_project.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "content/catalogue.hpp"
#include "content/content_folder.hpp"
#include "content/identify.hpp"
#include "core/path.hpp"
#include "downloads/transfer.hpp"
#include "gamedata/game_version.hpp"
#include "gamedata/resolve.hpp"
#include "platform/fs_path.hpp"

namespace qv::content {

namespace {

// The requested project has depth 0, so dependencies are followed through depths 1 to 4 and a call
// at depth 5 returns without doing anything.
constexpr int kMaxDepth = 4;
constexpr auto kInstalledScanLimit = std::chrono::seconds(6);
constexpr int kWorkers = 16;

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters in file names stay as
// they are.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// State shared by the tasks of one installation.
struct Run {
  explicit Run(Context c) : ctx(std::move(c)) {}
  Context ctx;
  std::string runDir, game, loader;

  std::mutex mu;
  std::set<std::string> visited;
  std::vector<dl::File> downloads;
  std::vector<std::string> titles;

  // The scan of mods already in the instance, filled by a task beside the run.
  std::mutex scanMu;
  std::condition_variable scanCv;
  bool scanReady = false;
  std::set<std::string> installed;

  // The reference stays valid after the lock is released because the scan thread fills the set
  // once, before it sets scanReady, and nothing changes it later.
  const std::set<std::string>& waitInstalled() {
    std::unique_lock lock(scanMu);
    scanCv.wait(lock, [&] { return scanReady; });
    return installed;
  }

  Status install(const std::string& ref, int depth);
};

// Success does not mean that something was queued: a ref already visited, one too deep, a
// dependency without a fitting version and a version without a file all return an empty Status.
Status Run::install(const std::string& ref, int depth) {
  {
    // Check and insert happen under one lock, so two parallel branches that need the same ref
    // cannot both queue it, and a cycle of ids ends here.
    std::lock_guard lock(mu);
    if (depth > kMaxDepth || visited.contains(ref)) return {};
    visited.insert(ref);
  }
  // Both requests start together to save a round trip. The type is not known yet, so the version
  // list is fetched as if for a mod and replaced below for other kinds.
  auto summaryTask = std::async(std::launch::async, [&] { return getProject(ctx, ref); });
  auto versionsTask =
      std::async(std::launch::async, [&] { return ProjectVersions(ctx, ref, game, loader); });
  Result<Project> summary = summaryTask.get();
  Result<std::vector<MRVersion>> versions = versionsTask.get();
  if (!summary) return fail(summary.error());
  // Loaders are a mod's business: other kinds are matched by game version only.
  if (summary->Type != "mod") versions = ProjectVersions(ctx, ref, game, "");
  if (!versions) return fail(versions.error());
  if (versions->empty()) {
    if (depth == 0) {
      return fail("「" + summary->Title + "」没有适用于 " + game + " " + loader + " 的版本");
    }
    return {};
  }

  const MRVersion& chosen = versions->front();
  const MRFile* file = chosen.primaryFile();
  if (!file) return {};
  {
    // Both lists grow under the same lock, which keeps downloads[i] and titles[i] on the same
    // project; InstallProject relies on that. The requested project comes first because its
    // dependencies start later.
    std::lock_guard lock(mu);
    downloads.push_back(
        dl::File{file->URL,
                 path::join(contentDir(runDir, summary->Type), safeName(file->Filename)),
                 file->sha1(),
                 file->Size,
                 {},
                 runDir});  // lands inside the run folder, never through a link out
    titles.push_back(summary->Title);
  }
  if (summary->Type != "mod") return {};

  const std::set<std::string>& have = waitInstalled();
  std::string modsDir = contentDir(runDir, "mod");
  std::vector<std::string> deps;
  for (const auto& d : chosen.Dependencies) {
    if (d.Type != "required" || d.ProjectID.empty()) continue;
    // The scan can come back incomplete, so file names are checked for the id as a second test.
    if (have.contains(d.ProjectID) || installedMod(modsDir, d.ProjectID)) continue;
    deps.push_back(d.ProjectID);
  }
  std::vector<std::future<Status>> tasks;
  for (const auto& d : deps) {
    tasks.push_back(
        std::async(std::launch::async, [this, d, depth] { return install(d, depth + 1); }));
  }
  std::optional<Error> first;
  // Every task is waited for even after a failure. The error kept is the first in dependency
  // order, not the first in time.
  for (auto& t : tasks) {
    Status s = t.get();
    if (!s && !first) first = std::move(s.error());
  }
  if (first) return fail(*first);
  return {};
}

}  // namespace

// An empty id would match the first entry of a folder, as an empty string is found in every name;
// the caller above skips empty ids.
bool installedMod(const std::string& folder, const std::string& projectID) {
  std::string id = lower(projectID);
  std::error_code ec;
  std::filesystem::directory_iterator it(fs::toPath(folder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (lower(fs::toUtf8(it->path().filename())).find(id) != std::string::npos) return true;
  }
  return false;
}

ProjectInstall InstallProject(const Context& ctx, const std::string& gameDir,
                              const std::string& instanceID, const std::string& runDir,
                              const Reporter& report, const std::string& project) {
  auto resolved = Resolve(gameDir, instanceID);
  if (!resolved) return {{}, fail(resolved.error())};

  auto run = std::make_shared<Run>(ctx);
  run->runDir = runDir;
  run->game = GameVersion(gameDir, instanceID);
  run->loader = DetectLoader(*resolved);

  // The scan is bounded by its own limit and joined before returning, so no
  // work of this run outlives the call.
  std::thread scan([run] {
    // When the limit runs out the installation goes on with the projects found so far.
    Context bounded = run->ctx.withTimeout(kInstalledScanLimit);
    std::set<std::string> found = InstalledProjects(bounded, run->runDir, "mod");
    std::lock_guard lock(run->scanMu);
    run->installed = std::move(found);
    run->scanReady = true;
    run->scanCv.notify_all();
  });
  Status s = run->install(project, 0);
  // Joined before the error check, because destroying a thread that is still joinable ends the
  // program.
  scan.join();
  if (!s) return {{}, std::move(s)};

  std::string label = "下载 ";
  for (size_t i = 0; i < run->titles.size(); ++i) {
    if (i) label += "、";
    label += run->titles[i];
  }
  Status batch = dl::Batch(ctx, label, run->downloads, kWorkers, report);
  if (batch) return {run->titles, std::move(batch)};
  // A failure or a cancel can come after some files were placed: those were installed.
  std::vector<std::string> placed;
  for (size_t i = 0; i < run->titles.size(); ++i) {
    if (run->downloads[i].Present(dl::Verify::On)) placed.push_back(run->titles[i]);
  }
  return {std::move(placed), std::move(batch)};
}

}  // namespace qv::content
