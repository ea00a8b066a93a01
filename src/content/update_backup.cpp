/*
 * Writes chosen folders of a run folder into a ZIP under "backups" and puts them back from it. The
 * two halves meet in the note entry: the backup records there which folders it stands for, and the
 * undo clears and refills just those. The undo first collects and checks the note and the entry
 * names, then removes folders, then writes files. All disk access goes through a directory handle
 * opened on the run folder.
 */
#include "content/update_backup.hpp"

#include <fmt/core.h>
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "content/content_folder.hpp"
#include "core/json_text.hpp"
#include "core/rel_path.hpp"
#include "files/zip_writer.hpp"
#include "platform/rooted_dir.hpp"

namespace qv::content {

namespace {

// Names are built from these two and recognised by them, so a change here makes existing backups
// invisible to both the undo and the pruning.
constexpr std::string_view kPrefix = "update-";
constexpr std::string_view kSuffix = ".zip";
// The entry that lists the folders the backup stands for.
constexpr const char* kNote = "quillaven-backup.json";
// Backups hold the instance's own files; anything larger is not read back.
constexpr zip_uint64_t kMaxEntry = zip_uint64_t{1} << 30;
constexpr size_t kMaxNote = 1 << 20;

// Zero-padded fields from the year down to the second, always 15 characters: 7:05:02 ends in
// "070502". Equal-length stamps therefore compare as text in the order of local time.
std::string stamp(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Lists only regular files with a matching name, so the pruning built on it leaves other files in
// the folder alone.
std::vector<std::string> updateBackups(const fs::RootedDir& backups) {
  std::vector<std::string> out;
  for (const auto& e : backups.list()) {
    if (e.type == fs::EntryType::File && isUpdateBackupName(e.name)) out.push_back(e.name);
  }
  // The stamp sorts by time; a second backup within one second carries a
  // higher number after it.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  });
  return out;
}

// Discarding closes the archive without writing anything back, which suits one opened for reading.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// Reads a whole entry into memory. The declared size is held against `cap` before the buffer is
// allocated, so an oversized claim costs nothing.
Result<std::string> readEntry(zip_t* z, zip_uint64_t i, zip_uint64_t cap) {
  zip_stat_t st;
  if (zip_stat_index(z, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > cap)
    return fail("备份已损坏");
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(z, i, 0), zip_fclose);
  if (!f) return fail(Error::msg(zip_strerror(z)));
  std::string out(static_cast<size_t>(st.size), '\0');
  size_t got = 0;
  while (got < out.size()) {
    zip_int64_t n = zip_fread(f.get(), out.data() + got, out.size() - got);
    // A read may return fewer bytes than asked for, hence the loop; zero before the buffer is full
    // means the entry is shorter than declared.
    if (n <= 0) return fail("备份已损坏");
    got += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace

bool isUpdateBackupName(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  // The prefix ends in "-" and the suffix starts with ".", so they cannot overlap and the length
  // never underflows: "update-.zip" leaves an empty middle and is refused. Only the shape is
  // tested; "update-7.zip" passes.
  std::string_view mid = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  return !mid.empty() && mid.find_first_not_of("0123456789-") == std::string_view::npos;
}

std::vector<std::string> updateBackupFolders(std::string_view kind) {
  std::vector<std::string> out{"mods", "config"};
  std::string own(kindFolder(kind));
  // Keeps "mods" from being listed, and so archived, twice.
  if (own != "mods") out.push_back(own);
  return out;
}

Result<std::string> backupBeforeUpdate(const Context& ctx, const std::string& runDir,
                                       const std::vector<std::string>& folders) {
  fs::RootedDir run = QV_TRY(fs::RootedDir::open(runDir));
  auto made = run.makeDirs("backups");
  if (!made) return fail(Error::wrap("创建备份文件夹失败：", made.error()));
  fs::RootedDir backups = std::move(*made);

  std::string base = std::string(kPrefix) + stamp(std::time(nullptr));
  std::string name = base + std::string(kSuffix);
  // Takes the first free name: the plain stamp, then "-2", "-3" and so on, so an earlier backup is
  // not overwritten.
  for (int n = 2; backups.lstat(name); ++n) name = base + "-" + std::to_string(n) + ".zip";

  auto zip = ZipWriter::create(backups, name);
  if (!zip) return fail(Error::wrap("创建备份文件失败：", zip.error()));
  // A folder that is a link (a shared mods folder, say) is neither backed up
  // nor replaced by an undo: its files belong to more than this instance.
  std::vector<std::string> recorded;
  for (const auto& folder : folders) {
    auto e = run.lstat(folder);
    // A missing folder is recorded too, which lets the undo bring it back as an empty one. A plain
    // file under the name is left out.
    if (!e || e->type == fs::EntryType::Dir) recorded.push_back(folder);
  }
  nlohmann::ordered_json note{{"folders", recorded}};
  QV_TRY_STATUS(zip->addBytes(kNote, encodeJSON(note)));
  for (const auto& folder : recorded) {
    if (!run.isDir(folder)) continue;
    if (Status s = zip->addTree(ctx, run, folder, folder + "/"); !s) {
      // A cancelled or timed-out context is reported as itself, not wrapped as a backup failure.
      if (ctx.done()) return fail(*ctx.err());
      return fail(Error::wrap("备份模组失败：", s.error()));
    }
  }
  auto written = zip->close(ctx);
  if (!written) {
    if (ctx.done()) return fail(*ctx.err());
    return fail(Error::wrap("备份模组失败：", written.error()));
  }

  std::vector<std::string> all = updateBackups(backups);
  // Runs only after the new archive is closed, so a failed backup costs no earlier one. With seven
  // names and five kept, indexes 0 and 1 go. A failed removal is ignored, since the new backup is
  // already complete.
  for (size_t i = 0; i + kUpdateBackupsKept < all.size(); ++i) (void)backups.remove(all[i]);
  return name;
}

Status restoreUpdateBackup(const Context& ctx, const std::string& runDir, const std::string& name) {
  // The name becomes part of a path below; this check admits only digits and dashes between prefix
  // and suffix, hence no separators.
  if (!isUpdateBackupName(name)) return fail("找不到这个更新备份");
  fs::RootedDir run = QV_TRY(fs::RootedDir::open(runDir));
  auto backups = run.dir("backups");
  if (!backups || !backups->isFile(name)) return fail("找不到这个更新备份");

  int zerr = 0;
  std::unique_ptr<zip_t, ZipCloser> z(
      zip_open(backups->anchoredPath(name).c_str(), ZIP_RDONLY, &zerr));
  if (!z) return fail("备份已损坏");

  // Everything is read and checked before anything on disk changes.
  std::vector<std::string> folders;
  std::vector<std::pair<std::string, zip_uint64_t>> files;
  zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto idx = static_cast<zip_uint64_t>(i);
    const char* n = zip_get_name(z.get(), idx, 0);
    if (!n) return fail("备份已损坏");
    std::string entry(n);
    if (entry == kNote) {
      auto note = parseJSON(QV_TRY(readEntry(z.get(), idx, kMaxNote)));
      // A note that did not parse is not an object either, so it meets the same refusal as one
      // without "folders".
      auto list = note.is_object() ? note.find("folders") : note.end();
      if (list == note.end() || !list->is_array()) return fail("备份已损坏");
      for (const auto& f : *list) {
        // These names are later passed to removeTree, so a single unsuitable one refuses the whole
        // backup.
        if (!f.is_string() || !isSingleName(f.get<std::string>())) return fail("备份已损坏");
        folders.push_back(f.get<std::string>());
      }
    } else if (!entry.ends_with('/')) {
      if (!RelPath::check(entry)) return fail("备份已损坏");
      files.emplace_back(entry, idx);
    }
  }
  // Empty when the archive holds no note or the note lists no folder: there is nothing to undo.
  if (folders.empty()) return fail("找不到这个更新备份");
  // Waits for the full pass because the note may stand anywhere in the archive. "mods/a.jar" needs
  // "mods" among the folders; a bare "mods" would match by its top part alone, so a missing slash
  // is refused separately.
  for (const auto& [entry, idx] : files) {
    std::string top = entry.substr(0, entry.find('/'));
    if (entry.find('/') == std::string::npos ||
        std::find(folders.begin(), folders.end(), top) == folders.end())
      return fail("备份已损坏");
  }
  // The last look at the context: once folders start to go, a cancel no longer interrupts the undo
  // halfway.
  QV_TRY_STATUS(ctx.check());

  for (const auto& folder : folders) {
    if (run.lstat(folder)) {
      if (Status s = run.removeTree(folder); !s)
        return fail(Error::wrap("撤销更新失败：", s.error()));
    }
    QV_TRY(run.makeDirs(folder));
  }
  for (const auto& [entry, idx] : files) {
    std::string data = QV_TRY(readEntry(z.get(), idx, kMaxEntry));
    // The check above guarantees a slash. For "config/a/b.toml" the folder "config/a" is made
    // before the file is written.
    size_t slash = entry.rfind('/');
    if (auto made = run.makeDirs(entry.substr(0, slash)); !made)
      return fail(Error::wrap("撤销更新失败：", made.error()));
    if (Status s = run.writeFile(entry, data); !s)
      return fail(Error::wrap("撤销更新失败：", s.error()));
  }
  return {};
}

}  // namespace qv::content
