#pragma once
// Reading a Forge or NeoForge installer: its install profile, the argument
// templates of its processors, and the small archive helpers the install
// uses. Every path built from the profile is checked to stay inside the
// libraries folder or the install's temporary folder, since the profile is
// outside input.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "gamedata/version.hpp"

struct zip;

namespace qv {

struct ForgeProcessor {
  std::vector<std::string> sides;
  std::string Jar;                             // Maven coordinates
  std::vector<std::string> classpath;          // Maven coordinates
  std::vector<std::string> args;               // templates
  std::map<std::string, std::string> outputs;  // file template -> SHA-1 template
};

struct ForgeProfile {
  int Spec = 0;
  std::string JSON;  // the version document inside the installer; "/version.json" when empty
  std::string Path;
  std::string Minecraft;
  // key -> side -> value; only "client" is used.
  std::map<std::string, std::map<std::string, std::string>> Data;
  std::vector<Library> Libraries;
  std::vector<ForgeProcessor> Processors;
  std::optional<nlohmann::ordered_json> Install;  // old format only
  nlohmann::ordered_json VersionInfo;             // old format only; null when absent

  // Old installers embed the version document and have no processors.
  bool legacy() const;
};

// Decodes install_profile.json ("安装配置损坏：..." when it cannot).
Result<ForgeProfile> parseForgeProfile(std::string_view text);

// The whole content of the entry of exactly that name (one leading "/"
// removed), or "安装器里缺少 %s".
Result<std::string> readZipFile(struct zip* archive, std::string_view name);

// "Main-Class" of the jar's manifest.
Result<std::string> jarMainClass(const std::string& jar);

// The artifact of Maven coordinates (forge of net.minecraftforge:forge:1.0).
std::string shortCoords(std::string_view coords);

// The repository address an old-format library should use today: the old
// Forge files host's Maven and Maven Central's old names move to their rows
// of the hosts table; any other plain-HTTP address becomes HTTPS.
std::string fixLegacyMaven(std::string_view url);

// The processor arguments' context: the data table and the two folders paths
// must stay in.
class ProcessorArgs {
 public:
  ProcessorArgs(std::string librariesDir, std::string tempDir)
      : libraries_(std::move(librariesDir)), temp_(std::move(tempDir)) {}

  // The libraries folder joined with MavenPath of the coordinates; fails when
  // the coordinates would lead outside it.
  Result<std::string> libraryPath(std::string_view coords) const;

  // Adds the built-in keys and then the profile's "data" (client side) by the
  // data value rule; an entry starting with "/" is extracted from the
  // installer into the temporary folder.
  Status build(const std::map<std::string, std::string>& builtins, const ForgeProfile& profile,
               struct zip* installer);

  // The argument rule: "[coords]" becomes a library path, else every
  // {KEY} the table has is replaced.
  Result<std::string> arg(std::string_view templ) const;
  // An output's file: the argument rule, and it must lie in the libraries or
  // the temporary folder.
  Result<std::string> outputPath(std::string_view templ) const;

  const std::map<std::string, std::string>& table() const { return table_; }

 private:
  std::string libraries_;
  std::string temp_;
  std::map<std::string, std::string> table_;
};

// Whether an absolute path lies strictly inside a folder (lexically).
bool insideFolder(const std::string& folder, const std::string& path);

}  // namespace qv
