#pragma once
// Newer catalogue versions of identified content files, and replacing files
// by them.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"

namespace qv::content {

struct ContentUpdate {
  std::string File;      // "file": the installed file's name in its folder
  std::string Title;     // "title"
  std::string Icon;      // "icon", left out when empty
  std::string From;      // "from": installed version number
  std::string To;        // "to": new version number
  std::string Project;   // "project"
  std::string URL;       // "url" of the new file
  std::string Filename;  // "filename": the new file's safe name
  std::string SHA1;      // "sha1"
  int64_t Size = 0;      // "size"
};
nlohmann::ordered_json toJSON(const ContentUpdate& u);

// The loaders sent with an update check: the shader loaders for "shader",
// "minecraft" for "resourcepack", else the instance's loader ("quilt" also
// takes "fabric"); empty for mods of a vanilla instance.
std::vector<std::string> updateLoaders(std::string_view kind, std::string_view loader);

// Identifies the folder, then asks the catalogue for the newest version of
// every identified file. Failure: "检查更新失败：%w" (an identification
// error comes back unchanged).
Result<std::vector<ContentUpdate>> CheckUpdates(const Context& ctx, const std::string& runDir,
                                                std::string_view kind, std::string_view game,
                                                std::string_view loader);

// Downloads the updates and removes each old file once its new file is in
// place with the expected size. Updates with a non-HTTP address or a name
// that leaves the folder are dropped. A disabled file stays disabled.
// Returns the number of files replaced together with the download error.
std::pair<int, Status> ApplyUpdates(const Context& ctx, const std::string& runDir,
                                    std::string_view kind,
                                    const std::vector<ContentUpdate>& updates, int workers,
                                    const Reporter& report);

}  // namespace qv::content
