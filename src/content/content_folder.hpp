#pragma once
// An instance's content folders (mods, resource packs, shader packs, data
// packs) inside its run folder: listing, switching entries off and on with a
// ".disabled" suffix (the game ignores such files), and deleting entries.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qv::content {

// The folder of a content kind: "mod" mods, "resourcepack" resourcepacks,
// "shader" shaderpacks, "datapack" datapacks; any other kind means mods.
std::string_view kindFolder(std::string_view kind);
// The run folder joined with the kind's folder.
std::string contentDir(const std::string& runDir, std::string_view kind);

struct ContentFile {
  std::string Name;     // "name": file name without ".disabled", then without ".jar"
  std::string File;     // "file": the entry's name in the folder
  bool Enabled = true;  // "enabled": false for names ending ".disabled" in any case
  int64_t Size = 0;     // "size"
};

nlohmann::ordered_json toJSON(const ContentFile& f);
// Fills the ContentFile members of an object (used by richer records too).
void putFields(nlohmann::ordered_json& out, const ContentFile& f);

// The kind's folder in file-name order. Mods: only files ending ".jar" or
// ".jar.disabled"; other kinds list every entry, folders too. A missing or
// unreadable folder gives an empty list.
std::vector<ContentFile> ListContent(const std::string& runDir, std::string_view kind);

// Renames the entry between enabled and disabled (an exact ".disabled" suffix
// is taken off, anything else gets one). "非法文件名" for a name that leaves
// the folder.
Status ToggleContent(const std::string& runDir, std::string_view kind, const std::string& file);
// Removes a file, or a folder only when it is empty. "非法文件名" as above.
Status DeleteContent(const std::string& runDir, std::string_view kind, const std::string& file);

}  // namespace qv::content
