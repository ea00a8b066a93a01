/*
 * Works out the game version and mod loader of an instance from its version documents. GameVersion
 * walks the inheritance chain, takes the first version recorded by the launcher itself, and asks
 * foreignGameVersion only at a document that inherits from nothing; the text of an id comes last.
 * Sources that cannot be read give an empty string, not an error, so that the next one can be
 * tried.
 */
#include "gamedata/game_version.hpp"

#include <re2/re2.h>

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "files/routines.hpp"
#include "gamedata/resolve.hpp"

namespace qv {

namespace {
// The neighbours of the group must be neither digit nor dot, so "11.20" does not yield "1.20",
// while "fabric-loader-0.15.7-1.20.1" yields "1.20.1". RE2 has no lookaround, hence the capture
// group.
const RE2& versionPattern() {
  static const RE2 re(
      R"((?:^|[^\d.])(1\.\d{1,2}(?:\.\d{1,2})?|2\d\.\d{1,2}(?:\.\d{1,2})?|\d{2}w\d{2}[a-z])(?:[^\d.]|$))");
  return re;
}

}  // namespace

std::string versionInText(std::string_view text) {
  std::string padded = " " + std::string(text) + " ";
  std::string found;
  if (!RE2::PartialMatch(padded, versionPattern(), &found)) return {};
  return found;
}

std::string foreignGameVersion(const std::string& gameDir, const std::string& id) {
  if (!validVersionID(id)) return {};
  auto text = readVersionText(gameDir, id);
  if (!text) return {};
  auto doc = std::optional<json>(parseJSON(*text));
  if (!doc->is_object()) return {};
  // A field of the wrong type makes the whole document unreadable here.
  std::string client;
  if (!readString(*doc, "clientVersion", client)) return {};
  if (!client.empty()) return client;
  const json* patches = findMember(*doc, "patches");
  if (patches && !patches->is_array()) return {};
  std::string fromPatch;
  if (patches) {
    for (const json& p : *patches) {
      if (p.is_null()) continue;
      std::string pid, pver;
      if (!p.is_object() || !readString(p, "id", pid) || !readString(p, "version", pver)) return {};
      // The first "game" entry with a version wins, but the loop goes on, so a malformed entry
      // after it still rejects the document.
      if (fromPatch.empty() && pid == "game" && !pver.empty()) fromPatch = pver;
    }
  }
  if (!fromPatch.empty()) return fromPatch;
  return versionInText(id);
}

std::string GameVersion(const std::string& gameDir, const std::string& id) {
  std::string found;
  std::string last = id;
  walkChain(gameDir, id, [&](const std::string& vid, const Result<Version>& v) {
    // Noted before the failure test: if "my-pack" inherits from "1.20.1" and that document fails
    // to load, the version can still be read from the parent's id.
    last = vid;
    if (!v) return false;
    if (v->QV && !v->QV->Game.empty()) {
      found = v->QV->Game;
      return false;
    }
    if (v->InheritsFrom.empty()) found = foreignGameVersion(gameDir, vid);
    return true;
  });
  if (!found.empty()) return found;
  found = versionInText(last);
  return found.empty() ? last : found;
}

std::string DetectLoader(const Version& v) {
  if (v.QV && !v.QV->Loader.empty()) return v.QV->Loader;
  // Lowered because the needles are lower case, while class names such as BootstrapLauncher are
  // not. Library names are compared as they stand.
  std::string mainClass = text::asciiLower(v.MainClass);
  std::string names;
  for (const Library& lib : v.Libraries) {
    names += lib.Name;
    // The space stops the end of one name and the start of the next from forming a match.
    names += ' ';
  }
  auto has = [](const std::string& hay, const char* needle) {
    return hay.find(needle) != std::string::npos;
  };
  if (has(mainClass, "quilt") || has(names, "org.quiltmc:quilt-loader")) return "quilt";
  if (has(mainClass, "fabricmc") || has(names, "net.fabricmc:fabric-loader")) return "fabric";
  // Must come before the Forge test: NeoForge can start through BootstrapLauncher as well, and its
  // main class alone would then be reported as "forge".
  if (has(mainClass, "neoforged") || has(names, "net.neoforged:")) return "neoforge";
  if (has(mainClass, "minecraftforge") || has(mainClass, "bootstraplauncher") ||
      has(mainClass, "launchwrapper") || has(names, "net.minecraftforge:")) {
    return "forge";
  }
  return {};
}

std::string InstanceLoader(const std::string& gameDir, const std::string& id) {
  auto v = Resolve(gameDir, id);
  if (!v) return {};
  return DetectLoader(*v);
}

}  // namespace qv
