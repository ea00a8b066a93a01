/*
 * Maps a content kind to its folder and works on that folder's entries directly, keeping no state
 * between calls. Listing reads the folder, sorts it and turns each entry into a record. Switching
 * and deleting first resolve the given name inside the kind's folder and return the error before
 * touching the disk when it is refused. The enabled state lives purely in the file name, so a
 * switch is just a rename.
 */
#include "content/content_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/path.hpp"
#include "gamedata/files.hpp"
#include "platform/fs.hpp"

namespace qv::content {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The entry's path inside the kind's folder, refusing names that leave it
// (or name the folder itself).
Result<std::string> entryPath(const std::string& runDir, std::string_view kind,
                              const std::string& file) {
  auto p = within(contentDir(runDir, kind), file);
  if (!p) return fail("非法文件名");
  return *p;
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
  namespace fsys = std::filesystem;
  std::vector<ContentFile> out;
  std::error_code ec;
  fsys::directory_iterator it(contentDir(runDir, kind), ec), end;
  std::vector<fsys::directory_entry> entries;
  // An error while opening or advancing ends the loop, and the entries gathered up to then are
  // still listed.
  for (; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  // Directory iteration has no defined order. The comparison is case-sensitive, so "Z.jar" comes
  // before "a.jar".
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  for (const auto& e : entries) {
    std::string file = e.path().filename().string();
    std::string low = lower(file);
    std::error_code sec;
    bool dir = e.is_directory(sec);
    if (kind == "mod" && (dir || !(low.ends_with(".jar") || low.ends_with(".jar.disabled")))) {
      continue;
    }
    ContentFile f;
    f.File = file;
    f.Enabled = !low.ends_with(".disabled");
    std::string name = file;
    // The suffixes come off in this order so that "a.jar.disabled" becomes "a.jar" and then "a".
    // Both tests are case-sensitive, unlike the filter above: "A.JAR" is listed but keeps its full
    // name.
    if (name.ends_with(".disabled")) name.resize(name.size() - 9);
    if (name.ends_with(".jar")) name.resize(name.size() - 4);
    f.Name = name;
    auto st = fs::stat(e.path().string());
    // An entry that cannot be examined stays in the list with size 0.
    f.Size = st ? st->size : 0;
    out.push_back(std::move(f));
  }
  return out;
}

Status ToggleContent(const std::string& runDir, std::string_view kind, const std::string& file) {
  std::string p = QV_TRY(entryPath(runDir, kind, file));
  std::string target = p.ends_with(".disabled") ? p.substr(0, p.size() - 9) : p + ".disabled";
  return fs::rename(p, target);
}

Status DeleteContent(const std::string& runDir, std::string_view kind, const std::string& file) {
  std::string p = QV_TRY(entryPath(runDir, kind, file));
  // remove() takes a file or an empty folder and refuses a folder with content.
  if (std::remove(p.c_str()) != 0) return fail(Error::fromErrno(errno, "remove " + p));
  return {};
}

}  // namespace qv::content
