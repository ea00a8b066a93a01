#include "content/content_folder.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/path.hpp"
#include "files/routines.hpp"
#include "platform/rooted_dir.hpp"

namespace qv::content {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The entry's path below the run folder. Only one plain name of the kind's
// folder is taken: a name with a separator never reaches the disk, so a
// folder link inside the content folder cannot be walked through.
Result<std::string> entryPath(const std::string& runDir, std::string_view kind,
                              const std::string& file) {
  if (file.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
      !within(contentDir(runDir, kind), file)) {
    return fail("非法文件名");
  }
  return std::string(kindFolder(kind)) + "/" + file;
}

}  // namespace

std::string_view kindFolder(std::string_view kind) {
  if (kind == "resourcepack") return "resourcepacks";
  if (kind == "shader") return "shaderpacks";
  if (kind == "datapack") return "datapacks";
  return "mods";
}

std::string contentDir(const std::string& runDir, std::string_view kind) {
  return path::join(runDir, kindFolder(kind));
}

void putFields(nlohmann::ordered_json& out, const ContentFile& f) {
  out["name"] = f.Name;
  out["file"] = f.File;
  out["enabled"] = f.Enabled;
  out["size"] = f.Size;
}

nlohmann::ordered_json toJSON(const ContentFile& f) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  putFields(out, f);
  return out;
}

std::vector<ContentFile> ListContent(const std::string& runDir, std::string_view kind) {
  std::vector<ContentFile> out;
  auto root = fs::RootedDir::open(runDir);
  if (!root) return out;
  // Links that lead out of the run folder are not listed at all.
  std::vector<fs::Entry> entries = root->list(kindFolder(kind));
  std::sort(entries.begin(), entries.end(),
            [](const fs::Entry& a, const fs::Entry& b) { return a.name < b.name; });
  for (const auto& e : entries) {
    const std::string& file = e.name;
    std::string low = lower(file);
    bool dir = e.type == fs::EntryType::Dir;
    if (kind == "mod" && (dir || !(low.ends_with(".jar") || low.ends_with(".jar.disabled")))) {
      continue;
    }
    ContentFile f;
    f.File = file;
    f.Enabled = !low.ends_with(".disabled");
    std::string name = file;
    if (name.ends_with(".disabled")) name.resize(name.size() - 9);
    if (name.ends_with(".jar")) name.resize(name.size() - 4);
    f.Name = name;
    f.Size = e.size;
    out.push_back(std::move(f));
  }
  return out;
}

Status ToggleContent(const std::string& runDir, std::string_view kind, const std::string& file) {
  std::string p = QV_TRY(entryPath(runDir, kind, file));
  fs::RootedDir root = QV_TRY(fs::RootedDir::open(runDir));
  std::string target = p.ends_with(".disabled") ? p.substr(0, p.size() - 9) : p + ".disabled";
  // The entry itself is renamed, a link as a link.
  return root.rename(p, target);
}

Status DeleteContent(const std::string& runDir, std::string_view kind, const std::string& file) {
  std::string p = QV_TRY(entryPath(runDir, kind, file));
  fs::RootedDir root = QV_TRY(fs::RootedDir::open(runDir));
  // A file, a link (never what it points at) or an empty folder; a folder
  // with content is refused.
  return root.remove(p);
}

}  // namespace qv::content
